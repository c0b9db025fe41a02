import { describe, expect, it } from "vitest";
import type { EmailFindings } from "../lib/contract";
import type { FindingsHandoff } from "../lib/handoff";
import { mergeFindings } from "./findings";

describe("mergeFindings", () => {
  const digest = "ab".repeat(32);
  const archiveMail: EmailFindings = { archive: "/tmp/m1/a.kzqz", passphrase: null, sha256: null };
  const passphraseMail: EmailFindings = { archive: null, passphrase: "x y z", sha256: digest };
  const held = (found: EmailFindings, id = 1): FindingsHandoff => ({ id, ...found });

  it.each([
    { name: "nothing before", previous: null, found: archiveMail, want: archiveMail },
    {
      name: "archive mail, then passphrase mail",
      previous: held(archiveMail),
      found: passphraseMail,
      want: { archive: "/tmp/m1/a.kzqz", passphrase: "x y z", sha256: digest },
    },
    {
      name: "passphrase mail, then archive mail",
      previous: held(passphraseMail),
      found: archiveMail,
      want: { archive: "/tmp/m1/a.kzqz", passphrase: "x y z", sha256: digest },
    },
    {
      name: "a second archive mail replaces the first entirely",
      previous: held({ archive: "/tmp/m1/a.kzqz", passphrase: "x y z", sha256: digest }),
      found: { archive: "/tmp/m2/b.zip", passphrase: null, sha256: null },
      want: { archive: "/tmp/m2/b.zip", passphrase: null, sha256: null },
    },
    {
      name: "a second passphrase mail stands alone",
      previous: held({ archive: "/tmp/m1/a.kzqz", passphrase: "x y z", sha256: null }),
      found: { archive: null, passphrase: "other", sha256: null },
      want: { archive: null, passphrase: "other", sha256: null },
    },
    {
      name: "a passphrase mail without fingerprint keeps no older fingerprint when it stands alone",
      previous: held(passphraseMail),
      found: { archive: null, passphrase: "other", sha256: null },
      want: { archive: null, passphrase: "other", sha256: null },
    },
    {
      name: "both mails in one drop, over an older archive",
      previous: held(archiveMail),
      found: { archive: "/tmp/m3/c.kzqz", passphrase: "p", sha256: null },
      want: { archive: "/tmp/m3/c.kzqz", passphrase: "p", sha256: null },
    },
  ])("$name", ({ previous, found, want }) => {
    expect(mergeFindings(previous, found, 7)).toEqual({ id: 7, ...want });
  });
});
