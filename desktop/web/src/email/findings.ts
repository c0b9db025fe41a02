// What the e-mail intake found in dropped mails, held until Extract takes it.
import type { EmailFindings } from "../lib/contract";
import type { FindingsHandoff } from "../lib/handoff";

export const hasFindings = (found: EmailFindings) => found.archive !== null || found.passphrase !== null;

// The archive mail and the passphrase mail may come in separate drops, in either order: earlier findings
// stay only while they fill what the new ones lack. A second archive or a second passphrase starts over.
export function mergeFindings(previous: FindingsHandoff | null, found: EmailFindings, id: number): FindingsHandoff {
  const kept =
    previous !== null &&
    (found.archive === null || previous.archive === null) &&
    (found.passphrase === null || previous.passphrase === null)
      ? previous
      : null;
  return {
    id,
    archive: found.archive ?? kept?.archive ?? null,
    passphrase: found.passphrase ?? kept?.passphrase ?? null,
    sha256: found.sha256 ?? kept?.sha256 ?? null,
  };
}
