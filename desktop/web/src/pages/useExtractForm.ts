// What the Extract page holds: the archive, its passphrase and expected fingerprint, where it goes, the
// job that extracts it, and what the hand-offs from the drops and the e-mail intake put in.
import { useEffect, useRef, useState } from "react";
import type { EmailIntake } from "../email/useEmailIntake";
import { useJob } from "../job/useJob";
import { backendClient } from "../lib/backend";
import type { ArchiveInfo, OpenReply } from "../lib/contract";
import { focusWhenLost, shownPageHeading } from "../lib/focus";
import type { ArchiveHandoff } from "../lib/handoff";
import { texts } from "../lib/texts";
import { fingerprintAccepted, openRequestOf } from "./openRequest";

export type Destination = "beside" | "another";

export interface ExtractFormProps {
  initialArchive: string | null;
  incomingArchive: ArchiveHandoff | null;
  // The findings to fill the form with, and the saved archive a job of this page may be reading.
  emails: Pick<EmailIntake, "findings" | "forget" | "setArchiveInUse">;
}

// The field the user fills first: the passphrase, or the fingerprint when no passphrase is asked for.
const firstField = () => document.getElementById("open-passphrase") ?? document.getElementById("open-fingerprint");

export function useExtractForm({ initialArchive, incomingArchive, emails }: ExtractFormProps) {
  const t = texts.unlock;
  const { findings: emailFindings, forget: forgetEmails, setArchiveInUse } = emails;
  const job = useJob();
  const { reset } = job;
  const [archive, setArchive] = useState<string | null>(initialArchive);
  const [passphrase, setPassphrase] = useState("");
  const [expected, setExpected] = useState("");
  const [show, setShow] = useState(false);
  const [destination, setDestination] = useState<Destination>("beside");
  const [folder, setFolder] = useState<string | null>(null);
  const [reply, setReply] = useState<OpenReply | null>(null);
  const [browser, setBrowser] = useState<"archive" | "folder" | null>(null);
  const [inspection, setInspection] = useState<{ path: string; found: ArchiveInfo } | null>(null);
  const [emailArchive, setEmailArchive] = useState<string | null>(null);
  // The archive the current job reads. The chosen one may be cleared once the job is done (a mailed
  // archive is deleted then), but the running and done views still speak of this one.
  const [jobArchive, setJobArchive] = useState<string | null>(null);
  const takenHandoff = useRef<number | null>(null);
  const takenFindings = useRef<number | null>(null);

  const running = job.state.status === "running";
  const formShown = job.state.status === "idle" || job.state.status === "failed";
  const shownArchive = formShown ? archive : (jobArchive ?? archive);
  const info = inspection !== null && inspection.path === shownArchive ? inspection.found : null;
  const needsPassphrase = info === null ? true : info.needsPassphrase;
  const fromEmail = archive !== null && archive === emailArchive;
  const needFolder = destination === "another" || fromEmail;
  const request = openRequestOf({ archive, passphrase, needsPassphrase, needFolder, folder, expected });
  const fingerprintProblem = fingerprintAccepted(expected) ? null : t.fingerprintInvalid;
  const finished = job.state.status === "done" ? reply : null;
  // Read by the answers of the pickers, which come back after the render that asked.
  const runningNow = useRef(running);
  useEffect(() => {
    runningNow.current = running;
  }, [running]);

  // A new choice of archive starts over: whatever the last job said was about the archive before.
  const chooseArchive = (path: string) => {
    if (runningNow.current) return;
    setArchive(path);
    setReply(null);
    reset();
  };

  // Hand-offs are taken once each. One that arrives while a job runs is dropped for good, so a drop
  // made during a job never replaces the form later.
  useEffect(() => {
    if (incomingArchive === null || takenHandoff.current === incomingArchive.id) return;
    takenHandoff.current = incomingArchive.id;
    if (running) return;
    setArchive(incomingArchive.path);
    setReply(null);
    reset();
    // Taken when it arrives, with the page as it is then: a later change of the page is no new hand-off.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [incomingArchive]);

  useEffect(() => {
    if (emailFindings === null || takenFindings.current === emailFindings.id) return;
    takenFindings.current = emailFindings.id;
    // Dropped for good, so forgotten too: otherwise they would fill the form after the job, and their
    // saved attachment would stay on disk until the next mail or the end of the program.
    if (running) {
      forgetEmails();
      return;
    }
    if (emailFindings.archive !== null) {
      setArchive(emailFindings.archive);
      setEmailArchive(emailFindings.archive);
      setDestination("another");
    }
    setPassphrase(emailFindings.passphrase ?? "");
    setExpected(emailFindings.sha256 ?? "");
    setReply(null);
    reset();
    // Taken when they arrive, with the page as it is then: a later change of the page is no new hand-off.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [emailFindings]);

  // What the archive is decides whether a passphrase is asked for. An answer for an archive that is no
  // longer chosen is dropped; a refused inspection leaves the passphrase field in place.
  useEffect(() => {
    if (archive === null) return;
    let current = true;
    backendClient.inspectArchive(archive).then(
      (found) => {
        if (current) setInspection({ path: archive, found });
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [archive]);

  // Launched on an archive, the passphrase is what the user types next.
  useEffect(() => {
    if (initialArchive !== null) focusWhenLost(firstField);
  }, [initialArchive]);

  // The passphrase field gives way to the note that none is needed, maybe while it has the focus: the
  // work goes on in the next field.
  const askedPassphrase = useRef(needsPassphrase);
  useEffect(() => {
    const was = askedPassphrase.current;
    askedPassphrase.current = needsPassphrase;
    if (was && !needsPassphrase) focusWhenLost(() => document.getElementById("open-fingerprint"));
  }, [needsPassphrase]);

  // Declared before the finish effect below, so the saved e-mail archive is released before it is forgotten.
  const emailBusy = running && fromEmail;
  useEffect(() => {
    setArchiveInUse(emailBusy);
  }, [emailBusy, setArchiveInUse]);

  const handledFinish = useRef<OpenReply | null>(null);
  useEffect(() => {
    if (finished === null || handledFinish.current === finished) return;
    handledFinish.current = finished;
    if (fromEmail) {
      // Forgetting the mails deletes the saved attachment, so it cannot stay the chosen archive: a
      // passphrase mail dropped next would otherwise start a job on a file that is gone.
      forgetEmails();
      setArchive(null);
      setEmailArchive(null);
      setDestination("beside");
    }
    backendClient.showInFolder(finished.into).catch(() => {});
  }, [finished, fromEmail, forgetEmails]);

  const start = async () => {
    if (request === null) return;
    setReply(null);
    setJobArchive(request.archive);
    const answer = await job.run((onEvent) => backendClient.startOpen(request, onEvent));
    setReply(answer);
  };

  const changeExpected = (value: string) => {
    setExpected(value);
    // A failure such as "This is not the file that was sent" was about the fingerprint before.
    if (job.state.status === "failed") reset();
  };

  const extractAnother = () => {
    if (emailArchive !== null) {
      forgetEmails();
      setEmailArchive(null);
      setDestination("beside");
    }
    setArchive(null);
    setPassphrase("");
    setShow(false);
    setExpected("");
    setReply(null);
    reset();
    // The button is gone with the result; the work starts again at the top of the page.
    focusWhenLost(shownPageHeading);
  };

  const pickArchive = () => {
    backendClient.pickArchive().then(
      (path) => {
        if (path !== null) chooseArchive(path);
      },
      () => {},
    );
  };

  const pickFolder = () => {
    backendClient.pickFolder().then(
      (path) => {
        if (path !== null) setFolder(path);
      },
      () => {},
    );
  };

  const findingsNote = (() => {
    if (emailFindings === null) return null;
    if (emailFindings.archive === null) return t.emailNeedsFile;
    if (emailFindings.passphrase === null && needsPassphrase) return t.emailNeedsPassphrase;
    return t.emailFilled;
  })();

  // Where the files went, or go: null for beside the archive.
  const intoPath = reply?.into ?? (destination === "another" ? folder : null);

  return {
    job,
    formShown,
    info,
    findingsNote,
    archive,
    // The archive the running and done views speak of.
    jobArchive: jobArchive ?? archive,
    fromEmail,
    chooseArchive,
    pickArchive,
    browser,
    setBrowser,
    needsPassphrase,
    passphrase,
    setPassphrase,
    show,
    setShow,
    expected,
    changeExpected,
    fingerprintProblem,
    destination,
    setDestination,
    needFolder,
    folder,
    setFolder,
    pickFolder,
    canStart: request !== null,
    start,
    intoPath,
    extractAnother,
  };
}
