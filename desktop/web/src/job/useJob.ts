import { useCallback, useRef, useState } from "react";
import { backendClient, toCommandError } from "../lib/backend";
import type { JobEvent } from "../lib/contract";
import { applyProgress, startedState, type JobState } from "./jobMath";

interface Run {
  jobId: number | null;
  cancelRequested: boolean;
  startedAt: number;
  finished: boolean;
}

export interface JobRunner {
  state: JobState;
  run<R extends { job: number }>(start: (onEvent: (event: JobEvent) => void) => Promise<R>): Promise<R | null>;
  cancel(): void;
  reset(): void;
}

// One backend job at a time. Each run has its own record: its events, its reply and a Cancel pressed
// for it reach only that run, so a reply or event that arrives after the run was reset or replaced
// changes nothing, and a Cancel never reaches an older job.
export function useJob(): JobRunner {
  const [state, setState] = useState<JobState>({ status: "idle" });
  const current = useRef<Run | null>(null);
  const run = useCallback(
    <R extends { job: number }>(start: (onEvent: (event: JobEvent) => void) => Promise<R>): Promise<R | null> => {
      const now = Date.now();
      const mine: Run = { jobId: null, cancelRequested: false, startedAt: now, finished: false };
      current.current = mine;
      setState(startedState(now));

      const onEvent = (event: JobEvent) => {
        if (current.current !== mine || mine.finished) return;
        const at = Date.now();
        if (event.kind === "progress") {
          setState((previous) => (previous.status === "running" ? applyProgress(previous, event, at) : previous));
        } else if (event.kind === "done") {
          mine.finished = true;
          mine.jobId = null;
          setState({
            status: "done",
            paths: event.paths,
            bytes: event.bytes,
            files: event.files,
            elapsedMs: at - mine.startedAt,
            sha256: event.sha256,
            archiveBytes: event.archiveBytes,
            notice: event.notice ?? null,
          });
        } else {
          mine.finished = true;
          mine.jobId = null;
          setState({ status: "failed", failure: toCommandError(event.failure) });
        }
      };

      // A superseded run's promise never settles: its caller must not take an old reply for the new run.
      return new Promise<R | null>((resolve) => {
        let started: Promise<R>;
        try {
          started = start(onEvent);
        } catch (error) {
          started = Promise.reject(error);
        }
        started.then(
          (reply) => {
            if (current.current !== mine) return;
            if (!mine.finished) {
              mine.jobId = reply.job;
              if (mine.cancelRequested) {
                backendClient.cancelJob(reply.job).catch(() => {});
              }
            }
            resolve(reply);
          },
          (rejection: unknown) => {
            if (current.current !== mine) return;
            mine.finished = true;
            setState({ status: "failed", failure: toCommandError(rejection) });
            resolve(null);
          },
        );
      });
    },
    [],
  );

  const cancel = useCallback(() => {
    const mine = current.current;
    if (mine === null || mine.finished) return;
    if (mine.jobId === null) {
      mine.cancelRequested = true;
    } else {
      backendClient.cancelJob(mine.jobId).catch(() => {});
    }
  }, []);

  const reset = useCallback(() => {
    current.current = null;
    setState({ status: "idle" });
  }, []);

  return { state, run, cancel, reset };
}
