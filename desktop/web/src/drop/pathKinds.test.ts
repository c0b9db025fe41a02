/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { isArchivePath, isEmailPath } from "./classify";

type Kind = "archive" | "email" | "other";
interface Row {
  path: string;
  is: Kind;
}

// The table of paths and what they are that the backend's and the file manager extension's tests read
// too: a drop reads a path by the same rule.
const table = `${process.cwd()}/../src/contract/tests/path_kinds.json`;
const rows = (JSON.parse(readFileSync(table, "utf8")) as { paths: Row[] }).paths;

describe("what a dropped path is", () => {
  it.each(rows)("$path is $is", ({ path, is }) => {
    expect(isArchivePath(path)).toBe(is === "archive");
    expect(isEmailPath(path)).toBe(is === "email");
  });
});
