import { describe, expect, it } from "vitest";
import { applyProgress, smooth, startedState, timeLeft, type ProgressEvent } from "./jobMath";

const progress = (bytes: number, fraction: number | null, extra: Partial<ProgressEvent> = {}): ProgressEvent => ({
  kind: "progress",
  bytes,
  total: 1000,
  fraction,
  filesDone: null,
  filesTotal: null,
  current: null,
  phase: "working",
  ...extra,
});

describe("smoothing and time left", () => {
  it("takes the first sample as it is and then moves a share of the way", () => {
    expect(smooth(null, 500, 1)).toBe(500);
    expect(smooth(100, 400, 3)).toBeCloseTo(100 + 300 * (1 - Math.exp(-1)), 10);
  });

  it("takes no speed or rate until the bytes have moved, then the first sample as it is", () => {
    // The key is derived: reports at 0 bytes, then the first bytes after a long pause.
    const deriving = applyProgress(startedState(10_000), progress(0, 0, { phase: "checking" }), 10_100);
    const moving = applyProgress(deriving, progress(100, 0.1), 12_100);
    expect([deriving.speed, deriving.rate, moving.speed, moving.rate]).toEqual([null, null, null, null]);
    expect(moving.lastAt).toBe(12_100);
    const next = applyProgress(moving, progress(200, 0.2), 12_200);
    expect(next.speed).toBeCloseTo(1000, 6);
    expect(next.rate).toBeCloseTo(1, 6);
  });

  it("sets speed and rate from the first report after the bytes moved and smooths later ones", () => {
    const start = { ...startedState(10_000), bytes: 0, fraction: 0 };
    const first = applyProgress({ ...start, bytes: 1 }, progress(101, 0.1), 11_000);
    expect(first.speed).toBe(100);
    expect(first.rate).toBeCloseTo(0.1, 10);
    const second = applyProgress(first, progress(401, 0.4), 12_000);
    const share = 1 - Math.exp(-1 / 3);
    expect(second.speed).toBeCloseTo(100 + (300 - 100) * share, 10);
    expect(second.rate).toBeCloseTo(0.1 + (0.3 - 0.1) * share, 10);
    expect(second.lastAt).toBe(12_000);
    expect(second.phase).toBe("working");
  });

  it.each([
    ["fewer bytes", progress(50, 0.5), 12_000],
    ["the same millisecond", progress(900, 0.9), 11_000],
  ])("keeps speed and rate for %s but takes the numbers", (_name, event, at) => {
    const before = { ...applyProgress({ ...startedState(10_000), bytes: 1, fraction: 0 }, progress(100, 0.1), 11_000) };
    expect(before.speed).not.toBeNull();
    const after = applyProgress(before, event, at);
    expect(after.speed).toBe(before.speed);
    expect(after.rate).toBe(before.rate);
    expect(after.bytes).toBe(event.bytes);
    expect(after.fraction).toBe(event.fraction);
  });

  it("gives no time left in the first 3 seconds, without a fraction or rate, or when finished", () => {
    const running = { ...startedState(0), fraction: 0.5, rate: 0.1 };
    expect(timeLeft(running, 2_999)).toBeNull();
    expect(timeLeft(running, 3_000)).toBeCloseTo(5, 10);
    expect(timeLeft({ ...running, fraction: null }, 5_000)).toBeNull();
    expect(timeLeft({ ...running, rate: null }, 5_000)).toBeNull();
    expect(timeLeft({ ...running, rate: 0 }, 5_000)).toBeNull();
    expect(timeLeft({ ...running, fraction: 1 }, 5_000)).toBeNull();
  });
});
