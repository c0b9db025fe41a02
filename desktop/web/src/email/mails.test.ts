/// <reference types="node" />
import { readFileSync, writeFileSync } from "node:fs";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, removeFakeBridge, type BridgeCall } from "../test/fakeBridge";
import { sendTwoMails, twoMails, type SentArchive } from "./mails";

const digest = "0123456789abcdef".repeat(4);
const photos: SentArchive = {
  archivePath: "/home/u/photos.kzqz",
  format: "default",
  passphrase: "tundra velvet oxygen pumice gravy",
  sha256: digest,
  archiveBytes: 1_234_567,
  bytes: 2_500_000,
};

describe("the two mails", () => {
  it("writes the archive mail for each format", () => {
    const [secure] = twoMails(photos);
    expect(secure.subject).toBe("Encrypted file: photos.kzqz");
    expect(secure.body).toBe(
      "I'm sending you photos.kzqz, encrypted with a passphrase. The file is attached.\n\nThe passphrase comes in a separate email. Extract it with Nebbet.",
    );
    const [classic] = twoMails({ ...photos, archivePath: "C:\\Users\\u\\photos.zip", format: "compatible" });
    expect(classic.subject).toBe("Encrypted file: photos.zip");
    expect(classic.body.endsWith("The passphrase comes in a separate email. Extract it with Nebbet or 7-Zip.")).toBe(
      true,
    );
  });

  it("writes the passphrase mail as twelve LF lines", () => {
    const [, mail] = twoMails(photos);
    expect(mail.subject).toBe("Passphrase for photos.kzqz");
    expect(mail.body).not.toContain("\r");
    expect(mail.body.endsWith("\n")).toBe(false);
    expect(mail.body.split("\n")).toEqual([
      "Passphrase for photos.kzqz:",
      "",
      "tundra velvet oxygen pumice gravy",
      "",
      "SHA-256 fingerprint of photos.kzqz:",
      digest,
      "",
      "Size: Archive 1.2 MB, unpacked 2.5 MB",
      "",
      "When you extract it, Nebbet shows the file's fingerprint. If it matches this one, the file arrived exactly as it was sent.",
      "",
      "The file itself comes in a separate email.",
    ]);
  });

  it.each([
    { name: "no fingerprint", change: { sha256: null }, line: 5, want: "" },
    { name: "no archive size", change: { archiveBytes: null }, line: 7, want: "Size: " },
    {
      name: "a typed passphrase kept exactly",
      change: { passphrase: "  Émile & co  " },
      line: 2,
      want: "  Émile & co  ",
    },
  ])("$name", ({ change, line, want }) => {
    const lines = twoMails({ ...photos, ...change })[1].body.split("\n");
    expect(lines).toHaveLength(12);
    expect(lines[line]).toBe(want);
  });
});

describe("sending the two mails", () => {
  let calls: BridgeCall[];
  let refuse: Set<number>;

  beforeEach(() => {
    refuse = new Set();
    let drafts = 0;
    ({ calls } = installFakeBridge((command) => {
      if (command === "compose_email" && refuse.has(drafts++)) {
        return Promise.reject({ kind: "other", message: "Could not open your mail app." });
      }
      return Promise.resolve(null);
    }));
  });

  afterEach(removeFakeBridge);

  it("opens the archive draft, then the passphrase draft, then the folder", async () => {
    await expect(sendTwoMails(photos)).resolves.toBe("sent");
    expect(calls.map((call) => [call.command, call.args?.subject ?? call.args?.path])).toEqual([
      ["compose_email", "Encrypted file: photos.kzqz"],
      ["compose_email", "Passphrase for photos.kzqz"],
      ["show_in_folder", "/home/u/photos.kzqz"],
    ]);
  });

  it("does not try the passphrase draft when the first is refused, and still opens the folder", async () => {
    refuse.add(0);
    await expect(sendTwoMails(photos)).resolves.toBe("failed");
    expect(calls.map((call) => call.command)).toEqual(["compose_email", "show_in_folder"]);
  });

  it("reports a refused second draft as a failure", async () => {
    refuse.add(1);
    await expect(sendTwoMails(photos)).resolves.toBe("failed");
    expect(calls.map((call) => call.command)).toEqual(["compose_email", "compose_email", "show_in_folder"]);
  });
});

// The desktop program's mail reader is tested against these bodies, written by this page's own
// composition, so the two cannot drift apart. UPDATE_MAIL_FIXTURE=1 rewrites the file after a
// deliberate change of the texts.
describe("the passphrase mails the mail reader is tested with", () => {
  // Vitest runs in the page folder (npm test), both by hand and under CTest.
  const fixture = `${process.cwd()}/src/email/passphrase-mails.json`;
  const cases: SentArchive[] = [
    photos,
    {
      ...photos,
      archivePath: "/home/u/Übergabe 2024.zip",
      format: "compatible",
      passphrase: "  Émile & co: 7  ",
      sha256: null,
      archiveBytes: null,
    },
    { ...photos, archivePath: "/home/u/upper.kzqz", sha256: digest.toUpperCase(), passphrase: "one-word" },
  ];
  const wanted = cases.map((sent) => ({
    body: twoMails(sent)[1].body,
    passphrase: sent.passphrase,
    sha256: sent.sha256,
  }));

  it("is what the page writes today", () => {
    const text = `${JSON.stringify(wanted, null, 2)}\n`;
    if (process.env.UPDATE_MAIL_FIXTURE === "1") writeFileSync(fixture, text);
    expect(readFileSync(fixture, "utf8")).toBe(text);
  });
});
