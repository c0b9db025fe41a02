import { describe, expect, it } from "vitest";
import { formatBytes } from "./formatBytes";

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
