/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { toCommandError } from "./backend";
import type {
  ArchiveFormat,
  ArchiveInfo,
  CommandError,
  DropEvent,
  EmailFindings,
  FailureKind,
  FileEntry,
  JobEvent,
  Launch,
  LaunchAction,
  OpenReply,
  OpenRequest,
  Phase,
  ProtectReply,
  ProtectRequest,
} from "./contract";

// The examples of every record that the backend's own tests write and read too, so that the records
// as this page declares them cannot drift from the records the backend writes and reads. Vitest runs in
// the page folder (npm test), both by hand and under CTest.
const fixture = `${process.cwd()}/../src/contract/tests/examples.json`;
const examples = JSON.parse(readFileSync(fixture, "utf8")) as Record<string, Record<string, unknown>>;

// What one value may be.
type Check = (value: unknown) => boolean;
const text: Check = (v) => typeof v === "string";
const count: Check = (v) => typeof v === "number" && Number.isSafeInteger(v) && v >= 0;
const fraction: Check = (v) => typeof v === "number" && v >= 0 && v <= 1;
const flag: Check = (v) => typeof v === "boolean";
const orNull =
  (check: Check): Check =>
  (v) =>
    v === null || check(v);
const optional =
  (check: Check): Check =>
  (v) =>
    v === undefined || check(v);
const listOf =
  (check: Check): Check =>
  (v) =>
    Array.isArray(v) && v.every(check);
// One of the words of a union of words; the compiler holds the list to the union, no more and no less.
const oneOf =
  <T extends string>(words: Record<T, true>): Check =>
  (v) =>
    typeof v === "string" && Object.hasOwn(words, v);

// Every key of a record with the check of its value; `satisfies Shape<T>` makes the compiler hold each
// shape to its type, so a key the type has and the shape lacks, or the other way round, fails the type check.
type Shape<T> = { [K in keyof Required<T>]: Check };
const record =
  (shape: Record<string, Check>): Check =>
  (v) =>
    typeof v === "object" &&
    v !== null &&
    !Array.isArray(v) &&
    Object.keys(v).every((key) => Object.hasOwn(shape, key)) &&
    Object.entries(shape).every(([key, check]) => check((v as Record<string, unknown>)[key]));
const byKind =
  (shapes: Record<string, Record<string, Check>>): Check =>
  (v) => {
    const kind = typeof v === "object" && v !== null ? (v as { kind?: unknown }).kind : undefined;
    const shape = typeof kind === "string" && Object.hasOwn(shapes, kind) ? shapes[kind] : undefined;
    return shape !== undefined && record(shape)(v);
  };

type Of<U, K extends string> = Extract<U, { kind: K }>;
const failureKind = oneOf<FailureKind>({
  wrongPassphrase: true,
  damaged: true,
  unsupported: true,
  exists: true,
  cancelled: true,
  wrongFile: true,
  other: true,
});
const commandError = { kind: failureKind, message: text } satisfies Shape<CommandError>;

const records: Record<string, Check> = {
  jobEvent: byKind({
    progress: {
      kind: oneOf<"progress">({ progress: true }),
      bytes: count,
      total: orNull(count),
      fraction: orNull(fraction),
      filesDone: orNull(count),
      filesTotal: orNull(count),
      current: orNull(text),
      phase: oneOf<Phase>({ checking: true, working: true, finishing: true }),
    } satisfies Shape<Of<JobEvent, "progress">>,
    done: {
      kind: oneOf<"done">({ done: true }),
      paths: listOf(text),
      bytes: count,
      files: count,
      sha256: orNull(text),
      archiveBytes: orNull(count),
      notice: orNull(text),
    } satisfies Shape<Of<JobEvent, "done">>,
    failed: {
      kind: oneOf<"failed">({ failed: true }),
      failure: record(commandError),
    } satisfies Shape<Of<JobEvent, "failed">>,
  }),
  dropEvent: byKind({
    enter: { kind: oneOf<"enter">({ enter: true }) } satisfies Shape<Of<DropEvent, "enter">>,
    leave: { kind: oneOf<"leave">({ leave: true }) } satisfies Shape<Of<DropEvent, "leave">>,
    drop: { kind: oneOf<"drop">({ drop: true }), paths: listOf(text) } satisfies Shape<Of<DropEvent, "drop">>,
  }),
  launch: record({
    action: orNull(oneOf<LaunchAction>({ protect: true, open: true })),
    paths: listOf(text),
    classic: flag,
  } satisfies Shape<Launch>),
  protectReply: record({ job: count, output: text, passphrase: orNull(text) } satisfies Shape<ProtectReply>),
  openReply: record({ job: count, into: text } satisfies Shape<OpenReply>),
  fileEntry: record({
    path: text,
    name: text,
    kind: oneOf<FileEntry["kind"]>({ file: true, folder: true }),
    size: orNull(count),
    modified: orNull(count),
    parent: orNull(text),
  } satisfies Shape<FileEntry>),
  archiveInfo: record({
    format: text,
    detail: text,
    needsPassphrase: flag,
    weakEncryption: flag,
  } satisfies Shape<ArchiveInfo>),
  emailFindings: record({
    archive: orNull(text),
    passphrase: orNull(text),
    sha256: orNull(text),
  } satisfies Shape<EmailFindings>),
  commandError: record(commandError),
  protectRequest: record({
    inputs: listOf(text),
    format: oneOf<ArchiveFormat>({ default: true, compatible: true }),
    passphrase: orNull(text),
  } satisfies Shape<ProtectRequest>),
  openRequest: record({
    archive: text,
    passphrase: text,
    into: orNull(text),
    expectedSha256: optional(text),
  } satisfies Shape<OpenRequest>),
};

describe("the records' shared examples", () => {
  it("hold every record this page exchanges with the backend, and no other", () => {
    expect(Object.keys(examples).sort()).toEqual(Object.keys(records).sort());
  });

  const all = Object.entries(examples).flatMap(([name, cases]) =>
    Object.entries(cases).map(([example, value]) => ({ name, example, value })),
  );
  it.each(all)("$name: $example reads as the page's type", ({ name, value }) => {
    expect(records[name]?.(value)).toBe(true);
  });

  it("keep a backend failure's words when the page reads it", () => {
    const failures = [
      ...Object.values(examples.commandError ?? {}),
      ...Object.values(examples.jobEvent ?? {}).flatMap((event) =>
        (event as { kind: string }).kind === "failed" ? [(event as Of<JobEvent, "failed">).failure] : [],
      ),
    ];
    expect(failures.length).toBeGreaterThan(1);
    for (const failure of failures) expect(toCommandError(failure)).toEqual(failure);
  });

  it("tell a record from a near miss", () => {
    const file = examples.fileEntry?.file as FileEntry;
    expect(records.fileEntry?.(file)).toBe(true);
    expect(records.fileEntry?.({ ...file, kind: "link" })).toBe(false);
    expect(records.fileEntry?.({ ...file, extra: 1 })).toBe(false);
    const withoutParent: Record<string, unknown> = { ...file };
    delete withoutParent.parent;
    expect(records.fileEntry?.(withoutParent)).toBe(false);
  });
});
