// The e-mail intake: what the dropped mails held, kept until the Extract page has used it or it is
// forgotten, and the archive saved from a mail, which stays on disk while a job reads it.
import { useCallback, useMemo, useRef, useState } from "react";
import { backendClient } from "../lib/backend";
import type { FindingsHandoff } from "../lib/handoff";
import { hasFindings, mergeFindings } from "./findings";

export interface EmailIntake {
  findings: FindingsHandoff | null;
  // Reads the mails; true when they held an archive or a passphrase, false when they are plain files.
  read(paths: string[], id: number): Promise<boolean>;
  // Drops the findings and deletes the saved archive, unless a job is reading it.
  forget(): void;
  // Told by the Extract page whether a job is reading the saved archive.
  setArchiveInUse(inUse: boolean): void;
  // Forgetting the mails deletes the saved archive, and so does reading a new archive mail, so neither
  // happens while this is true.
  archiveInUse(): boolean;
}

export function useEmailIntake(): EmailIntake {
  const [findings, setFindings] = useState<FindingsHandoff | null>(null);
  const inUse = useRef(false);

  const forget = useCallback(() => {
    if (inUse.current) return;
    setFindings(null);
    backendClient.forgetEmails().catch(() => {});
  }, []);

  const read = useCallback(async (paths: string[], id: number) => {
    const found = await backendClient.readEmails(paths);
    if (!hasFindings(found)) return false;
    setFindings((previous) => mergeFindings(previous, found, id));
    return true;
  }, []);

  const setArchiveInUse = useCallback((value: boolean) => {
    inUse.current = value;
  }, []);

  const archiveInUse = useCallback(() => inUse.current, []);

  return useMemo(
    () => ({ findings, read, forget, setArchiveInUse, archiveInUse }),
    [findings, read, forget, setArchiveInUse, archiveInUse],
  );
}
