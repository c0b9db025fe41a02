import { describe, expect, it } from "vitest";
import {
  applyProgress,
  baseName,
  formatCount,
  formatDuration,
  formatPercent,
  middleEllipsis,
  smooth,
  startedState,
  timeLeft,
  type ProgressEvent,
} from "./jobMath";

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

describe("formatDuration", () => {
  it.each([
    [0, "0 s"],
    [-4, "0 s"],
    [NaN, "0 s"],
    [59.4, "59 s"],
    [59.5, "1 min 00 s"],
    [65, "1 min 05 s"],
    [3599.4, "59 min 59 s"],
    [3599.5, "1 h 00 min"],
    [3600, "1 h 00 min"],
    [2 * 3600 + 7 * 60 + 30, "2 h 07 min"],
    [100 * 3600, "100 h 00 min"],
  ])("%d seconds read %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("formatPercent and formatCount", () => {
  it.each([
    [0, "0%"],
    [0.999, "99%"],
    [0.4567, "45%"],
    // Products with 100 that fall just short of the whole number in floating point.
    [0.29, "29%"],
    [0.57, "57%"],
    [0.58, "58%"],
    [1 - 1e-9, "99%"],
    [1, "100%"],
    [1.7, "100%"],
    [-0.2, "0%"],
  ])("%d is %s", (fraction, text) => {
    expect(formatPercent(fraction)).toBe(text);
  });

  it.each([
    [0, "0"],
    [999, "999"],
    [1000, "1,000"],
    [1234567, "1,234,567"],
  ])("%d counts as %s", (n, text) => {
    expect(formatCount(n)).toBe(text);
  });
});

describe("middleEllipsis", () => {
  it("keeps 56 units and shortens 57 to 22 + … + 33", () => {
    const exact = "a".repeat(56);
    expect(middleEllipsis(exact)).toBe(exact);
    const long = `${"h".repeat(22)}${"m".repeat(20)}${"t".repeat(33)}`;
    const short = middleEllipsis(long);
    expect(short).toBe(`${"h".repeat(22)}\u2026${"t".repeat(33)}`);
    expect(short).toHaveLength(56);
  });

  it("never splits a character of two UTF-16 units", () => {
    const face = "\u{1F600}";
    const head = `${"a".repeat(21)}${face}${"b".repeat(40)}`;
    const cutHead = middleEllipsis(head);
    expect(cutHead.startsWith(`${"a".repeat(21)}\u2026`)).toBe(true);
    const tail = `${"b".repeat(40)}${face}${"c".repeat(32)}`;
    const cutTail = middleEllipsis(tail);
    expect(cutTail.endsWith(`\u2026${"c".repeat(32)}`)).toBe(true);
    for (const text of [cutHead, cutTail]) {
      expect(text.isWellFormed()).toBe(true);
    }
  });
});

describe("baseName", () => {
  it.each([
    [null, ""],
    [undefined, ""],
    ["/home/u/photos.kzqz", "photos.kzqz"],
    ["C:\\Users\\u\\a.zip", "a.zip"],
    ["/home/u/folder/", "folder"],
    ["/", "/"],
    ["", ""],
    ["plain", "plain"],
  ])("%j ends in %j", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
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
