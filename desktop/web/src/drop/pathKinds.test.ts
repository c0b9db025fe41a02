/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { isArchivePath, isEmailPath } from "./classify";

type Kind = "archive" | "email" | "other";
interface Row {
  path: string;
  is: Kind;
  onDrop?: Kind;
}

// The table of paths and what they are that the backend's and the file manager extension's tests read
// too. A drop reads only how a path ends, so where that answers otherwise the row says so in onDrop.
const table = `${process.cwd()}/../../test-support/path_kinds.json`;
const rows = (JSON.parse(readFileSync(table, "utf8")) as { paths: Row[] }).paths;

describe("what a dropped path is", () => {
  it.each(rows.map((row) => ({ ...row, want: row.onDrop ?? row.is })))("$path is $want", ({ path, want }) => {
    expect(isArchivePath(path)).toBe(want === "archive");
    expect(isEmailPath(path)).toBe(want === "email");
  });
});
