import type { CommandError, JobEvent } from "../lib/contract";

export const smoothingSeconds = 3;
export const noTimeLeftBeforeMs = 3000;
export const clockTickMs = 1000;

export type JobState =
  | { status: "idle" }
  | (Omit<ProgressEvent, "kind"> & {
      status: "running";
      startedAt: number;
      lastAt: number;
      speed: number | null;
      rate: number | null;
    })
  | {
      status: "done";
      paths: string[];
      bytes: number;
      files: number;
      elapsedMs: number;
      sha256: string | null;
      archiveBytes: number | null;
      notice: string | null;
    }
  | { status: "failed"; failure: CommandError };

export type RunningState = Extract<JobState, { status: "running" }>;
export type ProgressEvent = Extract<JobEvent, { kind: "progress" }>;

export function startedState(now: number): RunningState {
  return {
    status: "running",
    bytes: 0,
    total: null,
    fraction: null,
    filesDone: null,
    filesTotal: null,
    current: null,
    phase: "checking",
    startedAt: now,
    lastAt: now,
    speed: null,
    rate: null,
  };
}

// Exponential smoothing with a time constant, so uneven gaps between reports weigh as they should.
export function smooth(old: number | null, sample: number, dt: number): number {
  if (old === null) return sample;
  return old + (sample - old) * (1 - Math.exp(-dt / smoothingSeconds));
}

// Speed and rate are sampled only between two reports that both come after the first byte moved. The
// time the key takes to derive moves nothing; counted in, it would start the smoothed speed near zero
// and keep it low (and the time left high) for seconds after the bytes start to flow.
export function applyProgress(previous: RunningState, event: ProgressEvent, now: number): RunningState {
  const dt = (now - previous.lastAt) / 1000;
  let { speed, rate } = previous;
  if (dt > 0 && previous.bytes > 0 && event.bytes >= previous.bytes) {
    speed = smooth(previous.speed, (event.bytes - previous.bytes) / dt, dt);
    if (event.fraction !== null && previous.fraction !== null) {
      rate = smooth(previous.rate, (event.fraction - previous.fraction) / dt, dt);
    }
  }
  return {
    ...previous,
    bytes: event.bytes,
    total: event.total,
    fraction: event.fraction,
    filesDone: event.filesDone,
    filesTotal: event.filesTotal,
    current: event.current,
    phase: event.phase,
    lastAt: now,
    speed,
    rate,
  };
}

// Seconds left, or null while there is nothing sound to say yet.
export function timeLeft(state: RunningState, now: number): number | null {
  if (now - state.startedAt < noTimeLeftBeforeMs) return null;
  if (state.fraction === null || state.rate === null || state.rate <= 0 || state.fraction >= 1) return null;
  return (1 - state.fraction) / state.rate;
}
