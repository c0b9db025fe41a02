import type { OpenRequest } from "../lib/contract";

export interface OpenForm {
  archive: string | null;
  passphrase: string;
  needsPassphrase: boolean;
  needFolder: boolean;
  folder: string | null;
  expected: string;
}

// The request the Extract button sends, or null while something it needs is missing. A blank expected
// fingerprint is left out entirely, so the backend checks nothing rather than an empty digest.
export function openRequestOf(form: OpenForm): OpenRequest | null {
  if (form.archive === null) return null;
  if (form.needsPassphrase && form.passphrase === "") return null;
  if (form.needFolder && form.folder === null) return null;
  const request: OpenRequest = {
    archive: form.archive,
    passphrase: form.needsPassphrase ? form.passphrase : "",
    into: form.needFolder ? form.folder : null,
  };
  const expected = form.expected.trim();
  if (expected !== "") request.expectedSha256 = expected;
  return request;
}
