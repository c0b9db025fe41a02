import { backendClient } from "../lib/backend";
import type { ArchiveFormat } from "../lib/contract";
import { baseName, formatBytes } from "../lib/format";
import { texts } from "../lib/texts";

export interface Mail {
  subject: string;
  body: string;
}

export interface SentArchive {
  archivePath: string;
  format: ArchiveFormat;
  passphrase: string;
  sha256: string | null;
  archiveBytes: number | null;
  bytes: number;
}

// The archive travels in one mail and its passphrase in another. The second body is also read back by
// the program's e-mail intake, which finds the passphrase and fingerprint by its fixed heading lines.
export function twoMails(sent: SentArchive): [Mail, Mail] {
  const e = texts.email;
  const name = baseName(sent.archivePath);
  const opensWith = sent.format === "compatible" ? e.opensWithClassic : e.opensWithSecure;
  const fingerprint = sent.sha256 ?? "";
  const sizes =
    sent.archiveBytes === null ? "" : texts.progress.sizes(formatBytes(sent.archiveBytes), formatBytes(sent.bytes));
  return [
    { subject: e.archiveSubject(name), body: e.archiveBody(name, opensWith) },
    { subject: e.passphraseSubject(name), body: e.passphraseBody(name, sent.passphrase, fingerprint, sizes) },
  ];
}

// Opens the two drafts one after the other (the passphrase draft only once the archive draft opened),
// then the archive's folder, so the user can attach the file.
export async function sendTwoMails(sent: SentArchive): Promise<"sent" | "failed"> {
  const [first, second] = twoMails(sent);
  let status: "sent" | "failed" = "sent";
  try {
    await backendClient.composeEmail(first.subject, first.body);
    await backendClient.composeEmail(second.subject, second.body);
  } catch {
    status = "failed";
  }
  backendClient.showInFolder(sent.archivePath).catch(() => {});
  return status;
}
