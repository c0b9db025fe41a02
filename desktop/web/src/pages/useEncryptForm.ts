// What the Encrypt page holds: the files, the format and passphrase chosen, the job that makes the
// archive, its passphrase while shown, and the hand-off of both mails.
import { useEffect, useRef, useState } from "react";
import { sendTwoMails } from "../email/mails";
import { useJob } from "../job/useJob";
import { backendClient } from "../lib/backend";
import type { ArchiveFormat, ProtectReply } from "../lib/contract";
import { focusWhenLost, shownPageHeading } from "../lib/focus";
import type { FilesHandoff } from "../lib/handoff";

export interface EncryptFormProps {
  initialInputs: string[];
  initialFormat: ArchiveFormat;
  incomingFiles: FilesHandoff | null;
}

export type Mode = "generate" | "own";

const appendNew = (current: readonly string[], added: readonly string[]) => {
  const next = [...current];
  for (const path of added) {
    if (!next.includes(path)) next.push(path);
  }
  return next;
};

// 7-Zip on Windows reads a zip passphrase in the system code page, so anything beyond ASCII may not match.
const hasNonAscii = (text: string) => /[^\p{ASCII}]/u.test(text);

export function useEncryptForm({ initialInputs, initialFormat, incomingFiles }: EncryptFormProps) {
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
    // Taken when they arrive, with the page as it is then: a later change of the page is no new hand-off.
    // eslint-disable-next-line react-hooks/exhaustive-deps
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

  return {
    job,
    status,
    formShown,
    inputs,
    addInputs: (paths: string[]) => setInputs((current) => appendNew(current, paths)),
    removeInput: (path: string) => setInputs((current) => current.filter((p) => p !== path)),
    pick,
    browser,
    setBrowser,
    format,
    setFormat,
    mode,
    setMode,
    own,
    setOwn,
    again,
    setAgain,
    show,
    setShow,
    checkedProblem,
    mismatch,
    nonAscii,
    canStart,
    start,
    shownPassphrase,
    mailPassphrase,
    send,
    sending,
    sendStatus,
    // Starting over while a passphrase is shown asks first whether it was saved.
    startAgain: () => (shownPassphrase !== null ? setPendingInputs([]) : resetTo([])),
    confirming: pendingInputs !== null,
    confirmStartAgain: () => {
      if (pendingInputs !== null) resetTo(pendingInputs);
    },
    closeConfirm: () => setPendingInputs(null),
  };
}
