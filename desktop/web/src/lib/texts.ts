import type { FailureKind } from "./contract";

// Every word the page's own code shows. The components and the file browser carry their own default
// words; everything else comes from here, so the page reads as one voice.
export const texts = {
  nav: {
    protect: "Encrypt",
    unlock: "Extract",
    notices: "Notices",
  },
  protect: {
    title: "Encrypt",
    files: "Files and folders",
    chooseFiles: "Choose files",
    chooseFolder: "Choose folder",
    noFiles: "Nothing chosen yet. Choose files or a folder to encrypt.",
    format: "Format",
    formatSecure: ".kzqz",
    formatSecureHint: "Recommended. Strongest encryption, file names hidden. Extract it with Nebbet.",
    formatClassic: ".zip",
    formatClassicHint: "An AES .zip. Opens in Nebbet or 7-Zip. Weaker encryption, and file names stay visible.",
    passphrase: "Passphrase",
    generate: "Generate one (recommended)",
    typeOwn: "Type my own",
    ownLabel: "Your passphrase",
    againLabel: "Your passphrase again",
    mismatch: "The two passphrases do not match.",
    nonAscii:
      "7-Zip on Windows may refuse a .zip whose passphrase has accented or other non-English characters. Use letters and digits without accents, or .kzqz.",
    unrecoverable: "A lost passphrase cannot be recovered.",
    action: "Encrypt",
    progress: "Encrypt progress",
    cancel: "Cancel",
    phase: {
      checking: "Preparing: deriving the key from your passphrase",
      working: "Encrypting files",
      finishing: "Finishing the archive",
    },
    shownOnce: "Passphrase, shown once",
    copy: "Copy passphrase",
    copyLabel: "Copy",
    copied: "Passphrase copied",
    copyFailed: "Couldn\u2019t copy",
    sendAnotherWay: "Send this another way, not in the same email as the archive.",
    done: "Encrypted",
    again: "Encrypt more",
    savedTitle: "Have you saved the passphrase?",
    savedBody: "It is shown only here. Without it the archive cannot be opened.",
    savedConfirm: "I have saved it",
    savedCancel: "Go back",
    summary: (names: string, format: string) => `${names}, ${format}`,
    send: "Email it (2 messages)",
    sendHint:
      "Opens two drafts in your mail app: the archive in one, the passphrase and fingerprint in the other. Attach the archive (its folder opens with it selected), add the recipient to each, and send them separately.",
    sent: "Two drafts opened in your mail app.",
    sendFailed: "Couldn\u2019t open your mail app.",
  },
  email: {
    archiveSubject: (name: string) => `Encrypted file: ${name}`,
    archiveBody: (name: string, opensWith: string) =>
      [
        `I'm sending you ${name}, encrypted with a passphrase. The file is attached.`,
        "",
        `The passphrase comes in a separate email. ${opensWith}`,
      ].join("\n"),
    opensWithSecure: "Extract it with Nebbet.",
    opensWithClassic: "Extract it with Nebbet or 7-Zip.",
    passphraseSubject: (name: string) => `Passphrase for ${name}`,
    passphraseBody: (name: string, passphrase: string, fingerprint: string, sizes: string) =>
      [
        `Passphrase for ${name}:`,
        "",
        passphrase,
        "",
        `SHA-256 fingerprint of ${name}:`,
        fingerprint,
        "",
        `Size: ${sizes}`,
        "",
        "When you extract it, Nebbet shows the file's fingerprint. If it matches this one, the file arrived exactly as it was sent.",
        "",
        "The file itself comes in a separate email.",
      ].join("\n"),
  },
  fingerprint: {
    label: "Fingerprint (SHA-256)",
    protectHint: "It goes in the passphrase email, so the recipient can check the file arrived whole.",
    unlockHint:
      "Compare it with the fingerprint in the passphrase email. If they match, the file arrived exactly as it was sent.",
  },
  browse: {
    files: "Browse files here",
    folders: "Browse folders here",
    archive: "Browse for the archive here",
    into: "Browse for the folder here",
    labelFiles: "Choose files to encrypt",
    labelFolder: "Choose a folder",
    labelArchive: "Choose the archive to extract",
    use: "Use selection",
    close: "Close browser",
  },
  unlock: {
    title: "Extract",
    archive: "Archive",
    chooseArchive: "Choose archive",
    noArchive: "No archive chosen yet. Choose a .kzqz or .zip file to extract.",
    passphrase: "Passphrase",
    notEncrypted: "This zip is not encrypted, so no passphrase is needed.",
    weakEncryption:
      "This zip used ZipCrypto, which is weak encryption: do not count on it to have kept the files private or unchanged.",
    emailFilled: "Filled in from the emails. Choose a folder, then extract.",
    emailNeedsFile: "Passphrase filled in. Now drop the email that has the file.",
    emailNeedsPassphrase: "File taken from the email. Now drop the email that has the passphrase.",
    expectedFingerprint: "Expected fingerprint (optional)",
    expectedFingerprintHint:
      "Paste the SHA-256 from the passphrase email. If the file does not match it, nothing is extracted.",
    // The backend's own sentence for the same mistake, shown at the field before anything starts.
    fingerprintInvalid: "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted.",
    into: "Extract into",
    beside: "The archive's folder",
    another: "Another folder",
    chooseFolder: "Choose folder",
    noFolder: "No folder chosen yet.",
    action: "Extract",
    progress: "Extract progress",
    cancel: "Cancel",
    phase: {
      checking: "Checking the passphrase",
      working: "Extracting files",
      finishing: "Verifying and moving files into place",
    },
    done: "Extracted",
    again: "Extract another",
    summary: (archive: string, folder: string) => `${archive} into ${folder}`,
  },
  showPassphrase: "Show passphrase",
  showInFolder: "Show in folder",
  progress: {
    bytesOf: (done: string, total: string) => `${done} of ${total}`,
    bytesDone: (done: string) => `${done} so far`,
    filesOf: (done: string, total: string) => `${done} of ${total} files`,
    current: "Now",
    speed: (size: string) => `${size}/s`,
    left: (duration: string) => `${duration} left`,
    calculating: "Time left: working it out",
    elapsed: (duration: string) => `${duration} elapsed`,
    valueText: (percent: string, amount: string) => `${percent}, ${amount}`,
    sizes: (archive: string, unpacked: string) => `Archive ${archive}, unpacked ${unpacked}`,
    summary: (count: string, size: string, duration: string, one: boolean) =>
      one ? `${count} file, ${size}, in ${duration}` : `${count} files, ${size}, in ${duration}`,
    // Above the backend's sentence about what a finished job could not clean up.
    leftBehind: "Something was left behind",
  },
  drop: {
    emailFailed: "Couldn\u2019t read the email. Save it again, or choose the file by hand.",
    dismiss: "Dismiss",
    zone: "Drop files or folders to encrypt them, or an archive to extract it.",
    skippedMixed: (list: string) => `Archives were not extracted: ${list}. Drop an archive on its own to extract it.`,
    skippedMany: (list: string) =>
      `Extracting the first archive only. Not extracted: ${list}. Extract them one at a time.`,
    emailsBusy: (list: string) =>
      `Emails were not read: ${list}. Drop them again once the archive from the email is extracted.`,
    remove: (path: string) => `Remove ${path}`,
    removeLabel: "Remove",
  },
  notices: {
    title: "Notices",
    encryption: {
      heading: "Encryption",
      secure:
        ".kzqz: encrypted with AES-256-GCM in authenticated chunks. The key comes from your passphrase through Argon2id (64 MiB, 3 passes, 4 lanes) and HKDF-SHA256.",
      classic:
        ".zip: encrypted with WinZip AES-256 (AE-2). The key comes from your passphrase through PBKDF2-HMAC-SHA1 at 1,000 rounds, which is weak.",
      builder: "",
      fips: "Nebbet is not FIPS 140 validated.",
    },
    eff: {
      heading: "Passphrase wordlist",
      body:
        "The passphrase generator uses the EFF large wordlist (src/eff_large_wordlist.txt, words only), by the Electronic Frontier Foundation, 2016, from " +
        "https://www.eff.org/dice" +
        ", used under the Creative Commons Attribution 3.0 United States licence (" +
        "https://creativecommons.org/licenses/by/3.0/us/" +
        "). The dice numbers were removed; the words are unchanged.",
    },
  },
} as const;

export const failureTexts: Readonly<Record<FailureKind, { title: string; next: string }>> = {
  wrongPassphrase: {
    title: "Wrong passphrase",
    next: "Check the passphrase and try again. A lost passphrase cannot be recovered.",
  },
  damaged: {
    title: "The file is damaged or was changed",
    next: "Nothing was extracted. Ask the sender for a new copy.",
  },
  unsupported: {
    title: "Not something this app can encrypt or extract",
    next: "Choose a .kzqz file or a zip.",
  },
  exists: {
    title: "Already there",
    next: "Nothing was replaced. Choose another name or folder.",
  },
  cancelled: {
    title: "Cancelled",
    next: "Nothing was written.",
  },
  wrongFile: {
    title: "This is not the file that was sent",
    next: "The fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
  },
  other: {
    title: "Could not finish",
    next: "Nothing was written. Check the files and try again.",
  },
};

// The words for a failure of any kind. A kind the page does not know (a newer backend, a damaged
// message) reads as "other" rather than leaving the failure without words.
export function failureText(kind: string): { title: string; next: string } {
  return Object.prototype.hasOwnProperty.call(failureTexts, kind)
    ? failureTexts[kind as FailureKind]
    : failureTexts.other;
}
