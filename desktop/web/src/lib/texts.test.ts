import { describe, expect, it } from "vitest";
import { failureKinds } from "./contract";
import { failureText, failureTexts, texts } from "./texts";

function allStrings(value: unknown, path = "texts"): [string, string][] {
  if (typeof value === "string") return [[path, value]];
  if (typeof value === "object" && value !== null) {
    return Object.entries(value).flatMap(([key, inner]) => allStrings(inner, `${path}.${key}`));
  }
  return [];
}

describe("texts", () => {
  it("fills the templates", () => {
    expect(texts.protect.summary("a.txt, b", ".zip")).toBe("a.txt, b, .zip");
    expect(texts.unlock.summary("photos.kzqz", "/home/me")).toBe("photos.kzqz into /home/me");
    expect(texts.progress.bytesOf("1 kB", "2 kB")).toBe("1 kB of 2 kB");
    expect(texts.progress.bytesDone("3 MB")).toBe("3 MB so far");
    expect(texts.progress.filesOf("2", "9")).toBe("2 of 9 files");
    expect(texts.progress.speed("5 MB")).toBe("5 MB/s");
    expect(texts.progress.left("2 min")).toBe("2 min left");
    expect(texts.progress.elapsed("4 s")).toBe("4 s elapsed");
    expect(texts.progress.valueText("40%", "4 MB of 10 MB")).toBe("40%, 4 MB of 10 MB");
    expect(texts.progress.sizes("1 MB", "3 MB")).toBe("Archive 1 MB, unpacked 3 MB");
    expect(texts.progress.summary("1", "2 kB", "1 s", true)).toBe("1 file, 2 kB, in 1 s");
    expect(texts.progress.summary("3", "2 kB", "1 s", false)).toBe("3 files, 2 kB, in 1 s");
    expect(texts.drop.skippedMixed("/a.zip")).toBe(
      "Archives were not extracted: /a.zip. Drop an archive on its own to extract it.",
    );
    expect(texts.drop.skippedMany("/b.kzqz, /c.zip")).toBe(
      "Extracting the first archive only. Not extracted: /b.kzqz, /c.zip. Extract them one at a time.",
    );
    expect(texts.drop.remove("/a b")).toBe("Remove /a b");
  });

  it("writes the two mails with single line feeds and no trailing break", () => {
    expect(texts.email.archiveSubject("photos.kzqz")).toBe("Encrypted file: photos.kzqz");
    expect(texts.email.archiveBody("photos.zip", texts.email.opensWithClassic)).toBe(
      "I'm sending you photos.zip, encrypted with a passphrase. The file is attached.\n\n" +
        "The passphrase comes in a separate email. Extract it with Nebbet or 7-Zip.",
    );
    const body = texts.email.passphraseBody("photos.kzqz", "correct horse", "ab".repeat(32), "");
    const lines = body.split("\n");
    expect(lines).toHaveLength(12);
    expect(lines[0]).toBe("Passphrase for photos.kzqz:");
    expect(lines[2]).toBe("correct horse");
    expect(lines[4]).toBe("SHA-256 fingerprint of photos.kzqz:");
    expect(lines[5]).toBe("ab".repeat(32));
    expect(lines[7]).toBe("Size: ");
    expect(lines[11]).toBe("The file itself comes in a separate email.");
    expect(body.endsWith("\n")).toBe(false);
    expect(body.includes("\r")).toBe(false);
  });

  it("uses the typographic apostrophe in exactly three entries", () => {
    const curly = allStrings(texts)
      .filter(([, text]) => text.includes("\u2019"))
      .map(([path]) => path);
    expect(curly.sort()).toEqual(["texts.drop.emailFailed", "texts.protect.copyFailed", "texts.protect.sendFailed"]);
    expect(texts.protect.copyFailed).toBe("Couldn\u2019t copy");
  });

  it("names both web addresses of the word list's notice in plain text", () => {
    expect(texts.notices.eff.body).toBe(
      "The passphrase generator uses the EFF large wordlist (src/eff_large_wordlist.txt, words only), by the Electronic Frontier Foundation, 2016, from https://www.eff.org/dice, used under the Creative Commons Attribution 3.0 United States licence (https://creativecommons.org/licenses/by/3.0/us/). The dice numbers were removed; the words are unchanged.",
    );
    expect(texts.notices.encryption.builder).toBe("");
  });
});

describe("failureTexts", () => {
  it("has a title and a next step for every failure kind", () => {
    expect(Object.keys(failureTexts).sort()).toEqual([...failureKinds].sort());
    for (const kind of failureKinds) {
      expect(failureTexts[kind].title).not.toBe("");
      expect(failureTexts[kind].next).not.toBe("");
    }
    expect(failureTexts.wrongFile.title).toBe("This is not the file that was sent");
  });

  it.each(["meteor", "", "toString", "__proto__"])("reads the unknown kind %j as other", (kind) => {
    expect(failureText(kind)).toBe(failureTexts.other);
  });
});

// Every word of the page, each checked against the text it must be byte for byte. A template is called
// with the names of its values, so it reads as written: "Remove {path}". The mails (checked on their
// own) and the word list's notice (above) are the only words left out, and a new word without a row
// here fails the last test.
const everyText: [string, string, (string | boolean)[]?][] = [
  ["nav.protect", "Encrypt"],
  ["nav.unlock", "Extract"],
  ["nav.notices", "Notices"],
  ["protect.title", "Encrypt"],
  ["protect.files", "Files and folders"],
  ["protect.chooseFiles", "Choose files"],
  ["protect.chooseFolder", "Choose folder"],
  ["protect.noFiles", "Nothing chosen yet. Choose files or a folder to encrypt."],
  ["protect.format", "Format"],
  ["protect.formatSecure", ".kzqz"],
  ["protect.formatSecureHint", "Recommended. Strongest encryption, file names hidden. Extract it with Nebbet."],
  ["protect.formatClassic", ".zip"],
  [
    "protect.formatClassicHint",
    "An AES .zip. Opens in Nebbet or 7-Zip. Weaker encryption, and file names stay visible.",
  ],
  ["protect.passphrase", "Passphrase"],
  ["protect.generate", "Generate one (recommended)"],
  ["protect.typeOwn", "Type my own"],
  ["protect.ownLabel", "Your passphrase"],
  ["protect.againLabel", "Your passphrase again"],
  ["protect.mismatch", "The two passphrases do not match."],
  [
    "protect.nonAscii",
    "7-Zip on Windows may refuse a .zip whose passphrase has accented or other non-English characters. Use letters and digits without accents, or .kzqz.",
  ],
  ["protect.unrecoverable", "A lost passphrase cannot be recovered."],
  ["protect.action", "Encrypt"],
  ["protect.progress", "Encrypt progress"],
  ["protect.cancel", "Cancel"],
  ["protect.phase.checking", "Preparing: deriving the key from your passphrase"],
  ["protect.phase.working", "Encrypting files"],
  ["protect.phase.finishing", "Finishing the archive"],
  ["protect.shownOnce", "Passphrase, shown once"],
  ["protect.copy", "Copy passphrase"],
  ["protect.copied", "Passphrase copied"],
  ["protect.copyFailed", "Couldn\u2019t copy"],
  ["protect.sendAnotherWay", "Send this another way, not in the same email as the archive."],
  ["protect.done", "Encrypted"],
  ["protect.again", "Encrypt more"],
  ["protect.savedTitle", "Have you saved the passphrase?"],
  ["protect.savedBody", "It is shown only here. Without it the archive cannot be opened."],
  ["protect.savedConfirm", "I have saved it"],
  ["protect.savedCancel", "Go back"],
  ["protect.summary", "{names}, {format}", ["{names}", "{format}"]],
  ["protect.send", "Email it (2 messages)"],
  [
    "protect.sendHint",
    "Opens two drafts in your mail app: the archive in one, the passphrase and fingerprint in the other. Attach the archive (its folder opens with it selected), add the recipient to each, and send them separately.",
  ],
  ["protect.sent", "Two drafts opened in your mail app."],
  ["protect.sendFailed", "Couldn\u2019t open your mail app."],
  ["fingerprint.label", "Fingerprint (SHA-256)"],
  ["fingerprint.protectHint", "It goes in the passphrase email, so the recipient can check the file arrived whole."],
  [
    "fingerprint.unlockHint",
    "Compare it with the fingerprint in the passphrase email. If they match, the file arrived exactly as it was sent.",
  ],
  ["browse.files", "Browse files here"],
  ["browse.folders", "Browse folders here"],
  ["browse.archive", "Browse for the archive here"],
  ["browse.into", "Browse for the folder here"],
  ["browse.labelFiles", "Choose files to encrypt"],
  ["browse.labelFolder", "Choose a folder"],
  ["browse.labelArchive", "Choose the archive to extract"],
  ["browse.use", "Use selection"],
  ["browse.close", "Close browser"],
  ["unlock.title", "Extract"],
  ["unlock.archive", "Archive"],
  ["unlock.chooseArchive", "Choose archive"],
  ["unlock.noArchive", "No archive chosen yet. Choose a .kzqz or .zip file to extract."],
  ["unlock.passphrase", "Passphrase"],
  ["unlock.notEncrypted", "This zip is not encrypted, so no passphrase is needed."],
  [
    "unlock.weakEncryption",
    "This zip used ZipCrypto, which is weak encryption: do not count on it to have kept the files private or unchanged.",
  ],
  ["unlock.emailFilled", "Filled in from the emails. Choose a folder, then extract."],
  ["unlock.emailNeedsFile", "Passphrase filled in. Now drop the email that has the file."],
  ["unlock.emailNeedsPassphrase", "File taken from the email. Now drop the email that has the passphrase."],
  ["unlock.expectedFingerprint", "Expected fingerprint (optional)"],
  [
    "unlock.expectedFingerprintHint",
    "Paste the SHA-256 from the passphrase email. If the file does not match it, nothing is extracted.",
  ],
  ["unlock.into", "Extract into"],
  ["unlock.beside", "The archive's folder"],
  ["unlock.another", "Another folder"],
  ["unlock.chooseFolder", "Choose folder"],
  ["unlock.noFolder", "No folder chosen yet."],
  ["unlock.action", "Extract"],
  ["unlock.progress", "Extract progress"],
  ["unlock.cancel", "Cancel"],
  ["unlock.phase.checking", "Checking the passphrase"],
  ["unlock.phase.working", "Extracting files"],
  ["unlock.phase.finishing", "Verifying and moving files into place"],
  ["unlock.done", "Extracted"],
  ["unlock.again", "Extract another"],
  ["unlock.summary", "{archive} into {folder}", ["{archive}", "{folder}"]],
  ["progress.bytesOf", "{done} of {total}", ["{done}", "{total}"]],
  ["progress.bytesDone", "{done} so far", ["{done}"]],
  ["progress.filesOf", "{done} of {total} files", ["{done}", "{total}"]],
  ["progress.current", "Now"],
  ["progress.speed", "{size}/s", ["{size}"]],
  ["progress.left", "{duration} left", ["{duration}"]],
  ["progress.calculating", "Time left: working it out"],
  ["progress.elapsed", "{duration} elapsed", ["{duration}"]],
  ["progress.valueText", "{percent}, {amount}", ["{percent}", "{amount}"]],
  ["progress.summary", "{count} file, {size}, in {duration}", ["{count}", "{size}", "{duration}", true]],
  ["progress.summary", "{count} files, {size}, in {duration}", ["{count}", "{size}", "{duration}", false]],
  ["progress.sizes", "Archive {archive}, unpacked {unpacked}", ["{archive}", "{unpacked}"]],
  ["progress.leftBehind", "Something was left behind"],
  ["drop.emailFailed", "Couldn\u2019t read the email. Save it again, or choose the file by hand."],
  ["drop.dismiss", "Dismiss"],
  ["drop.zone", "Drop files or folders to encrypt them, or an archive to extract it."],
  ["drop.skippedMixed", "Archives were not extracted: {list}. Drop an archive on its own to extract it.", ["{list}"]],
  [
    "drop.skippedMany",
    "Extracting the first archive only. Not extracted: {list}. Extract them one at a time.",
    ["{list}"],
  ],
  ["drop.remove", "Remove {path}", ["{path}"]],
  ["drop.removeLabel", "Remove"],
  ["notices.title", "Notices"],
  ["notices.encryption.heading", "Encryption"],
  [
    "notices.encryption.secure",
    ".kzqz: encrypted with AES-256-GCM in authenticated chunks. The key comes from your passphrase through Argon2id (64 MiB, 3 passes, 4 lanes) and HKDF-SHA256.",
  ],
  [
    "notices.encryption.classic",
    ".zip: encrypted with WinZip AES-256 (AE-2). The key comes from your passphrase through PBKDF2-HMAC-SHA1 at 1,000 rounds, which is weak.",
  ],
  ["notices.encryption.builder", ""],
  ["notices.encryption.fips", "Nebbet is not FIPS 140 validated."],
  ["notices.eff.heading", "Passphrase wordlist"],
  ["showPassphrase", "Show passphrase"],
  ["showInFolder", "Show in folder"],
  // Words of the page that the tables above leave to the page's parts.
  ["protect.copyLabel", "Copy"],
  ["unlock.fingerprintInvalid", "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted."],
  [
    "drop.emailsBusy",
    "Emails were not read: {list}. Drop them again once the archive from the email is extracted.",
    ["{list}"],
  ],
  ["failureTexts.wrongPassphrase.title", "Wrong passphrase"],
  ["failureTexts.wrongPassphrase.next", "Check the passphrase and try again. A lost passphrase cannot be recovered."],
  ["failureTexts.damaged.title", "The file is damaged or was changed"],
  ["failureTexts.damaged.next", "Nothing was extracted. Ask the sender for a new copy."],
  ["failureTexts.unsupported.title", "Not something this app can encrypt or extract"],
  ["failureTexts.unsupported.next", "Choose a .kzqz file or a zip."],
  ["failureTexts.exists.title", "Already there"],
  ["failureTexts.exists.next", "Nothing was replaced. Choose another name or folder."],
  ["failureTexts.cancelled.title", "Cancelled"],
  ["failureTexts.cancelled.next", "Nothing was written."],
  ["failureTexts.wrongFile.title", "This is not the file that was sent"],
  [
    "failureTexts.wrongFile.next",
    "The fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
  ],
  ["failureTexts.other.title", "Could not finish"],
  ["failureTexts.other.next", "Nothing was written. Check the files and try again."],
];

const lookUp = (path: string): unknown =>
  path
    .split(".")
    .reduce<unknown>(
      (table, key) => (table as Record<string, unknown>)[key],
      path.startsWith("failureTexts.") ? { failureTexts } : texts,
    );

function leaves(value: unknown, path: string): string[] {
  if (typeof value === "string" || typeof value === "function") return [path];
  return Object.entries(value as Record<string, unknown>).flatMap(([key, inner]) =>
    leaves(inner, path === "" ? key : `${path}.${key}`),
  );
}

describe("every text of the page", () => {
  it.each(everyText)("%s reads %j", (path, text, values) => {
    const entry = lookUp(path);
    const shown = values === undefined ? entry : (entry as (...args: unknown[]) => string)(...values);
    expect(shown).toBe(text);
  });

  it("has a row for every entry of the two tables", () => {
    const all = [...leaves(texts, ""), ...leaves({ failureTexts }, "")].filter(
      (path) => !path.startsWith("email.") && path !== "notices.eff.body",
    );
    expect(new Set(everyText.map(([path]) => path))).toEqual(new Set(all));
  });
});
