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
