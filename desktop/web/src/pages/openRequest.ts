import type { OpenRequest } from "../lib/contract";

export interface OpenForm {
  archive: string | null;
  passphrase: string;
  needsPassphrase: boolean;
  needFolder: boolean;
  folder: string | null;
  expected: string;
}

// White space is the Unicode property, as the backend reads it: String.prototype.trim would also take
// U+FEFF, which is none, and leave U+0085, which is.
const blank = /^\p{White_Space}*$/u;
const edges = /^\p{White_Space}+|\p{White_Space}+$/gu;

// Whether the backend will take the typed fingerprint: the same reading as its own, with white space
// and colons left out and letters in either case, so a digest pasted in groups, across lines or with
// colons between the bytes is fine. A blank one means no fingerprint is expected.
export function fingerprintAccepted(expected: string): boolean {
  if (blank.test(expected)) return true;
  return /^[0-9a-fA-F]{64}$/.test(expected.replace(/[\p{White_Space}:]/gu, ""));
}

// The request the Extract button sends, or null while something it needs is missing or would only be
// refused. A blank expected fingerprint is left out entirely, so the backend checks nothing rather than
// an empty digest.
export function openRequestOf(form: OpenForm): OpenRequest | null {
  if (form.archive === null) return null;
  if (form.needsPassphrase && form.passphrase === "") return null;
  if (form.needFolder && form.folder === null) return null;
  if (!fingerprintAccepted(form.expected)) return null;
  const request: OpenRequest = {
    archive: form.archive,
    passphrase: form.needsPassphrase ? form.passphrase : "",
    into: form.needFolder ? form.folder : null,
  };
  const expected = form.expected.replace(edges, "");
  if (expected !== "") request.expectedSha256 = expected;
  return request;
}
