import { useEffect, useRef, useState } from "react";
import { BrowserPanel } from "../browser/BrowserPanel";
import {
  Button,
  ConfirmDialog,
  MessageBar,
  OptionGroup,
  PageContainer,
  PageHeader,
  PassphraseField,
  PathPicker,
} from "../components";
import { sendTwoMails } from "../email/mails";
import { JobPanel } from "../job/JobPanel";
import { useJob } from "../job/useJob";
import { backendClient } from "../lib/backend";
import type { ArchiveFormat, ProtectReply } from "../lib/contract";
import { isolated } from "../lib/display";
import { focusWhenLost, shownPageHeading } from "../lib/focus";
import { baseName } from "../lib/format";
import type { FilesHandoff } from "../lib/handoff";
import { texts } from "../lib/texts";
import { PassphraseBox } from "./PassphraseBox";

export interface EncryptPageProps {
  initialInputs: string[];
  initialFormat: ArchiveFormat;
  incomingFiles: FilesHandoff | null;
}

type Mode = "generate" | "own";

const appendNew = (current: readonly string[], added: readonly string[]) => {
  const next = [...current];
  for (const path of added) {
    if (!next.includes(path)) next.push(path);
  }
  return next;
};

// 7-Zip on Windows reads a zip passphrase in the system code page, so anything beyond ASCII may not match.
const hasNonAscii = (text: string) => /[^\p{ASCII}]/u.test(text);

export function EncryptPage({ initialInputs, initialFormat, incomingFiles }: EncryptPageProps) {
  const t = texts.protect;
  const job = useJob();
  const [inputs, setInputs] = useState<string[]>(initialInputs);
  const [format, setFormat] = useState<ArchiveFormat>(initialFormat);
  const [mode, setMode] = useState<Mode>("generate");
  const [own, setOwn] = useState("");
  const [again, setAgain] = useState("");
  const [show, setShow] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);
  const [reply, setReply] = useState<ProtectReply | null>(null);
  const [sendStatus, setSendStatus] = useState<"sent" | "failed" | null>(null);
  const [sending, setSending] = useState(false);
  const handingOff = useRef(false);
  const [browser, setBrowser] = useState<"file" | "folder" | null>(null);
  const [pendingInputs, setPendingInputs] = useState<string[] | null>(null);
  const takenHandoff = useRef<number | null>(null);

  const status = job.state.status;
  const shownPassphrase = (status === "running" || status === "done") && reply !== null ? reply.passphrase : null;
  const checkedProblem = mode === "own" && own !== "" ? problem : null;
  const mismatch = mode === "own" && again !== "" && again !== own;
  const nonAscii = format === "compatible" && mode === "own" && hasNonAscii(own);
  const canStart =
    inputs.length > 0 && (mode === "generate" || (own !== "" && again === own && checkedProblem === null));
  const formShown = status === "idle" || status === "failed";
  const formatLabel = format === "compatible" ? t.formatClassic : t.formatSecure;
  const archivePath = (job.state.status === "done" ? job.state.paths[0] : undefined) ?? reply?.output ?? null;
  const mailPassphrase = reply?.passphrase ?? (mode === "own" ? own : null);

  // The result and its buttons go away, so the focus starts again at the top of the page.
  const resetTo = (paths: string[]) => {
    setSendStatus(null);
    setReply(null);
    setInputs(paths);
    setOwn("");
    setAgain("");
    job.reset();
    focusWhenLost(shownPageHeading);
  };

  useEffect(() => {
    if (incomingFiles === null || takenHandoff.current === incomingFiles.id) return;
    takenHandoff.current = incomingFiles.id;
    if (status === "running") return;
    if (status === "done") {
      if (shownPassphrase !== null) setPendingInputs(incomingFiles.paths);
      else resetTo(incomingFiles.paths);
      return;
    }
    setInputs((current) => appendNew(current, incomingFiles.paths));
  }, [incomingFiles]);

  // Closing the window asks first while a passphrase that may not be saved yet is on screen.
  const holding = shownPassphrase !== null;
  useEffect(() => {
    backendClient.holdPassphrase(holding).catch(() => {});
  }, [holding]);

  // An answer counts only for the passphrase and format it was asked about: the cleanup marks every
  // earlier question stale as soon as any of them changes.
  useEffect(() => {
    if (mode !== "own" || own === "") return;
    let current = true;
    backendClient.checkPassphrase(own, format).then(
      (answer) => {
        if (current) setProblem(answer);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [mode, own, format]);

  const pick = (folder: boolean) => {
    backendClient.pickInputs(folder).then(
      (paths) => {
        if (paths !== null) setInputs(paths);
      },
      () => {},
    );
  };

  const start = async () => {
    if (!canStart) return;
    setReply(null);
    const request = { inputs: [...inputs], format, passphrase: mode === "own" ? own : null };
    const answer = await job.run((onEvent) => backendClient.startProtect(request, onEvent));
    setReply(answer);
  };

  // One hand-off at a time: the mail app may take a while to answer, and a second press meanwhile would
  // open the archive's draft again without its passphrase's.
  const send = async () => {
    const done = job.state.status === "done" ? job.state : null;
    if (handingOff.current || done === null || archivePath === null || mailPassphrase === null) return;
    handingOff.current = true;
    setSending(true);
    try {
      setSendStatus(
        await sendTwoMails({
          archivePath,
          format,
          passphrase: mailPassphrase,
          sha256: done.sha256,
          archiveBytes: done.archiveBytes,
          bytes: done.bytes,
        }),
      );
    } finally {
      handingOff.current = false;
      setSending(false);
    }
  };

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      {formShown ? (
        <>
          <section aria-label={t.files} className="flex flex-col gap-3">
            <PathPicker
              picks={[
                { label: t.chooseFiles, onPick: () => pick(false) },
                { label: t.chooseFolder, onPick: () => pick(true) },
              ]}
              browses={[
                { id: "file", label: texts.browse.files },
                { id: "folder", label: texts.browse.folders },
              ]}
              browsing={browser}
              onBrowse={setBrowser}
              renderBrowser={(which, close) => (
                <BrowserPanel
                  key={which}
                  label={which === "file" ? texts.browse.labelFiles : texts.browse.labelFolder}
                  pick={which}
                  multiple={which === "file"}
                  onUse={(paths) => setInputs((current) => appendNew(current, paths))}
                  onClose={close}
                />
              )}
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
          <OptionGroup<Mode>
            label={t.passphrase}
            value={mode}
            onChange={setMode}
            options={[
              { id: "generate", label: t.generate },
              { id: "own", label: t.typeOwn },
            ]}
          />
          {mode === "own" && (
            <PassphraseField
              inputs={[
                {
                  id: "own-passphrase",
                  label: t.ownLabel,
                  value: own,
                  onChange: setOwn,
                  error: checkedProblem,
                  onEnter: () => void start(),
                },
                {
                  id: "own-passphrase-again",
                  label: t.againLabel,
                  value: again,
                  onChange: setAgain,
                  error: mismatch ? t.mismatch : null,
                  onEnter: () => void start(),
                },
              ]}
              shown={show}
              onShownChange={setShow}
            />
          )}
          {nonAscii && <MessageBar variant="warning" title={t.nonAscii} />}
          <MessageBar variant="warning" title={t.unrecoverable} />
          <div>
            <Button disabled={!canStart} onClick={() => void start()}>
              {t.action}
            </Button>
          </div>
        </>
      ) : (
        <p className="m-0 truncate text-sm text-ink-muted">
          {t.summary(inputs.map((path) => isolated(baseName(path))).join(", "), formatLabel)}
        </p>
      )}
      {shownPassphrase !== null && <PassphraseBox passphrase={shownPassphrase} description={t.sendAnotherWay} />}
      <JobPanel
        state={job.state}
        progressLabel={t.progress}
        cancelLabel={t.cancel}
        doneTitle={t.done}
        phases={t.phase}
        fingerprintHint={texts.fingerprint.protectHint}
        onCancel={job.cancel}
        // A generated passphrase is shown only here, above the result: it comes first.
        firstAfterDone={() => document.getElementById("shown-passphrase-label")}
      >
        {mailPassphrase !== null && (
          <div className="flex flex-col gap-1">
            <div>
              <Button busy={sending} onClick={() => void send()}>
                {t.send}
              </Button>
            </div>
            <p className="m-0 text-xs text-ink-muted">{t.sendHint}</p>
            <output className="text-sm">
              {sendStatus === "sent" ? t.sent : sendStatus === "failed" ? t.sendFailed : ""}
            </output>
          </div>
        )}
      </JobPanel>
      {status === "done" && (
        <div>
          <Button variant="secondary" onClick={() => (shownPassphrase !== null ? setPendingInputs([]) : resetTo([]))}>
            {t.again}
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={pendingInputs !== null}
        title={t.savedTitle}
        body={t.savedBody}
        confirmLabel={t.savedConfirm}
        cancelLabel={t.savedCancel}
        onConfirm={() => {
          if (pendingInputs !== null) resetTo(pendingInputs);
        }}
        onClose={() => setPendingInputs(null)}
      />
    </PageContainer>
  );
}
