import { useState } from "react";
import { Field, PageContainer, PageHeader, TextInput } from "../components";
import { texts } from "../lib/texts";
import type { ArchiveHandoff, FindingsHandoff } from "./handoff";
import { PathList } from "./PathList";

export interface ExtractPageProps {
  initialArchive: string | null;
  incomingArchive: ArchiveHandoff | null;
  emailFindings: FindingsHandoff | null;
  onForgetEmails: () => void;
}

// The start of the Extract page: the archive it was launched with and the passphrase typed for it. The
// inspection, destination and job join it with the job runner.
export function ExtractPage({ initialArchive }: ExtractPageProps) {
  const t = texts.unlock;
  const [archive] = useState<string | null>(initialArchive);
  const [passphrase, setPassphrase] = useState("");

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      <section aria-label={t.archive} className="flex flex-col gap-3">
        <PathList label={t.archive} paths={archive === null ? [] : [archive]} empty={t.noArchive} />
      </section>
      <Field id="open-passphrase" label={t.passphrase}>
        <TextInput id="open-passphrase" type="password" value={passphrase} onChange={setPassphrase} spellCheck={false} />
      </Field>
    </PageContainer>
  );
}
