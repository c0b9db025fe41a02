import { describe, expect, it } from "vitest";
import { baseName, formatBytes, formatCount, formatDuration, formatPercent, middleEllipsis } from "./format";

describe("formatBytes", () => {
  it.each([
    [0, "0 B"],
    [999, "999 B"],
    [1000, "1 kB"],
    [1500, "1.5 kB"],
    [1449, "1.4 kB"],
    [999_949, "999.9 kB"],
    [1_000_000, "1 MB"],
    [2_345_678_901, "2.3 GB"],
    [1e12, "1 TB"],
    [1e15, "1,000 TB"],
    [1e18, "1,000,000 TB"],
    [-1500, "-1.5 kB"],
    [-999, "-999 B"],
  ])("%d bytes read as %s", (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([NaN, Infinity, -Infinity])("%d gives the empty text", (n) => {
    expect(formatBytes(n)).toBe("");
  });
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
