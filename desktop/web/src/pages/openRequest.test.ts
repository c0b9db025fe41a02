/// <reference types="node" />
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { fingerprintAccepted, openRequestOf, type OpenForm } from "./openRequest";

const digest = "0123456789abcdef".repeat(4);

const base: OpenForm = {
  archive: "/d/a.kzqz",
  passphrase: "secret words",
  needsPassphrase: true,
  needFolder: false,
  folder: null,
  expected: "",
};

describe("the Extract request", () => {
  it.each([
    { name: "no archive", form: { archive: null }, want: null },
    { name: "a passphrase needed and not typed", form: { passphrase: "" }, want: null },
    {
      name: "beside the archive",
      form: {},
      want: { archive: "/d/a.kzqz", passphrase: "secret words", into: null },
    },
    {
      name: "a zip without encryption sends the empty passphrase, whatever was typed",
      form: { needsPassphrase: false, passphrase: "typed anyway" },
      want: { archive: "/d/a.kzqz", passphrase: "", into: null },
    },
    {
      name: "not encrypted and nothing typed",
      form: { needsPassphrase: false, passphrase: "" },
      want: { archive: "/d/a.kzqz", passphrase: "", into: null },
    },
    { name: "another folder, none chosen", form: { needFolder: true }, want: null },
    {
      name: "another folder, chosen",
      form: { needFolder: true, folder: "/out" },
      want: { archive: "/d/a.kzqz", passphrase: "secret words", into: "/out" },
    },
    {
      name: "a folder chosen but not needed is not sent",
      form: { folder: "/out" },
      want: { archive: "/d/a.kzqz", passphrase: "secret words", into: null },
    },
    {
      name: "the fingerprint is sent trimmed",
      form: { expected: `  \t${digest.toUpperCase()}\n ` },
      want: { archive: "/d/a.kzqz", passphrase: "secret words", into: null, expectedSha256: digest.toUpperCase() },
    },
    { name: "a fingerprint the backend would refuse", form: { expected: digest.slice(1) }, want: null },
    {
      name: "a passphrase keeps its spaces",
      form: { passphrase: "  spaced  " },
      want: { archive: "/d/a.kzqz", passphrase: "  spaced  ", into: null },
    },
  ])("$name", ({ form, want }) => {
    expect(openRequestOf({ ...base, ...form })).toStrictEqual(want);
  });

  it.each(["", "   ", "\u00a0\t\n"])("leaves out a blank fingerprint %j entirely", (expected) => {
    const request = openRequestOf({ ...base, expected });
    expect(request).not.toBeNull();
    expect(Object.keys(request ?? {})).toEqual(["archive", "passphrase", "into"]);
    expect(JSON.stringify(request)).not.toContain("expectedSha256");
  });
});

describe("the expected fingerprint", () => {
  // The backend reads it with white space and colons left out and letters in either case.
  it.each([
    ["", true],
    [" \n\t", true],
    [digest, true],
    [digest.toUpperCase(), true],
    [`  ${digest}\n`, true],
    [digest.match(/.{8}/g)!.join(" "), true],
    [digest.match(/.{2}/g)!.join(":"), true],
    [digest.match(/.{32}/g)!.join("\n"), true],
    [digest.slice(1), false],
    [`${digest}0`, false],
    [`${digest.slice(1)}g`, false],
    [`${digest.slice(1)}\u00e9`, false],
    ["::::", false],
    ["not a fingerprint", false],
  ])("%j is taken: %s", (expected, taken) => {
    expect(fingerprintAccepted(expected)).toBe(taken);
  });
});

// The table the backend's job tests read too, so that the page sends a fingerprint exactly when the
// backend checks one, and a blank one means nothing to both. Vitest runs in the page folder.
const table = JSON.parse(readFileSync(`${process.cwd()}/../src/contract/tests/typed_fingerprints.json`, "utf8")) as {
  cases: { name: string; typed: string; reads: string }[];
};

describe("a typed fingerprint, read as the backend reads it", () => {
  it("has cases", () => {
    expect(table.cases.length).toBeGreaterThan(0);
  });

  it.each(table.cases)("$name", ({ typed, reads }) => {
    const request = openRequestOf({ ...base, expected: typed });
    expect(fingerprintAccepted(typed)).toBe(reads !== "refused");
    if (reads === "refused") {
      expect(request).toBeNull();
    } else if (reads === "none") {
      expect(request).not.toBeNull();
      expect(request).not.toHaveProperty("expectedSha256");
    } else {
      // Sent as typed, white space at the ends left out; the backend reads it into this fingerprint.
      const sent = request?.expectedSha256 ?? "";
      expect(sent.replace(/[\p{White_Space}:]/gu, "").toLowerCase()).toBe(reads);
      expect(sent).toMatch(/^[^\p{White_Space}]/u);
      expect(sent).toMatch(/[^\p{White_Space}]$/u);
    }
  });
});
