import { useState } from "react";
import { Field, MessageBar, OptionGroup, PageContainer, PageHeader, TextInput } from "../components";
import type { ArchiveFormat } from "../lib/contract";
import { texts } from "../lib/texts";
import type { FilesHandoff } from "./handoff";
import { PathList } from "./PathList";

export interface EncryptPageProps {
  initialInputs: string[];
  initialFormat: ArchiveFormat;
  incomingFiles: FilesHandoff | null;
}

// The start of the Encrypt page: what it was launched with and the choices the user types into. The
// pickers, the job and the passphrase shown once join it with the job runner.
export function EncryptPage({ initialInputs, initialFormat }: EncryptPageProps) {
  const t = texts.protect;
  const [inputs, setInputs] = useState<string[]>(initialInputs);
  const [format, setFormat] = useState<ArchiveFormat>(initialFormat);
  const [mode, setMode] = useState<"generate" | "own">("generate");
  const [own, setOwn] = useState("");
  const [again, setAgain] = useState("");
  const mismatch = mode === "own" && again !== "" && again !== own;

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      <section aria-label={t.files} className="flex flex-col gap-3">
        <PathList
          label={t.files}
          paths={inputs}
          empty={t.noFiles}
          onRemove={(path) => setInputs((current) => current.filter((p) => p !== path))}
        />
      </section>
      <OptionGroup<ArchiveFormat>
        label={t.format}
        value={format}
        onChange={setFormat}
        options={[
          { id: "default", label: t.formatSecure, description: t.formatSecureHint },
          { id: "compatible", label: t.formatClassic, description: t.formatClassicHint },
        ]}
      />
      <OptionGroup<"generate" | "own">
        label={t.passphrase}
        value={mode}
        onChange={setMode}
        options={[
          { id: "generate", label: t.generate },
          { id: "own", label: t.typeOwn },
        ]}
      />
      {mode === "own" && (
        <>
          <Field id="own-passphrase" label={t.ownLabel}>
            <TextInput id="own-passphrase" type="password" value={own} onChange={setOwn} spellCheck={false} />
          </Field>
          <Field id="own-passphrase-again" label={t.againLabel} error={mismatch ? t.mismatch : undefined}>
            <TextInput
              id="own-passphrase-again"
              type="password"
              value={again}
              onChange={setAgain}
              hasError={mismatch}
              spellCheck={false}
            />
          </Field>
        </>
      )}
      <MessageBar variant="warning" title={t.unrecoverable} />
    </PageContainer>
  );
}
