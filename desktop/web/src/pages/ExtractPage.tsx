import { useEffect, useRef, useState } from "react";
import { BrowserPanel } from "../browser/BrowserPanel";
import {
  Button,
  Field,
  MessageBar,
  OptionGroup,
  PageContainer,
  PageHeader,
  PassphraseField,
  PathPicker,
  TextInput,
} from "../components";
import { JobPanel } from "../job/JobPanel";
import { useJob } from "../job/useJob";
import { backendClient } from "../lib/backend";
import type { ArchiveInfo, OpenReply } from "../lib/contract";
import { isolated } from "../lib/display";
import { focusWhenLost, shownPageHeading } from "../lib/focus";
import { baseName } from "../lib/format";
import type { ArchiveHandoff, FindingsHandoff } from "../lib/handoff";
import { texts } from "../lib/texts";
import { fingerprintAccepted, openRequestOf } from "./openRequest";

export interface ExtractPageProps {
  initialArchive: string | null;
  incomingArchive: ArchiveHandoff | null;
  emailFindings: FindingsHandoff | null;
  onForgetEmails: () => void;
  // Told whether a job is reading the archive saved from an e-mail, which must stay until it ends.
  onEmailArchiveBusy?: (busy: boolean) => void;
}

type Destination = "beside" | "another";

// The field the user fills first: the passphrase, or the fingerprint when no passphrase is asked for.
const firstField = () => document.getElementById("open-passphrase") ?? document.getElementById("open-fingerprint");

export function ExtractPage({
  initialArchive,
  incomingArchive,
  emailFindings,
  onForgetEmails,
  onEmailArchiveBusy,
}: ExtractPageProps) {
  const t = texts.unlock;
  const job = useJob();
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
    job.reset();
  };

  // Hand-offs are taken once each. One that arrives while a job runs is dropped for good, so a drop
  // made during a job never replaces the form later.
  useEffect(() => {
    if (incomingArchive === null || takenHandoff.current === incomingArchive.id) return;
    takenHandoff.current = incomingArchive.id;
    if (running) return;
    setArchive(incomingArchive.path);
    setReply(null);
    job.reset();
  }, [incomingArchive]);

  useEffect(() => {
    if (emailFindings === null || takenFindings.current === emailFindings.id) return;
    takenFindings.current = emailFindings.id;
    // Dropped for good, so forgotten too: otherwise they would fill the form after the job, and their
    // saved attachment would stay on disk until the next mail or the end of the program.
    if (running) {
      onForgetEmails();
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
    job.reset();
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
  }, []);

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
    onEmailArchiveBusy?.(emailBusy);
  }, [emailBusy, onEmailArchiveBusy]);

  const handledFinish = useRef<OpenReply | null>(null);
  useEffect(() => {
    if (finished === null || handledFinish.current === finished) return;
    handledFinish.current = finished;
    if (fromEmail) {
      // Forgetting the mails deletes the saved attachment, so it cannot stay the chosen archive: a
      // passphrase mail dropped next would otherwise start a job on a file that is gone.
      onForgetEmails();
      setArchive(null);
      setEmailArchive(null);
      setDestination("beside");
    }
    backendClient.showInFolder(finished.into).catch(() => {});
  }, [finished]);

  const start = async () => {
    if (request === null) return;
    setReply(null);
    setJobArchive(request.archive);
    const answer = await job.run((onEvent) => backendClient.startOpen(request, onEvent));
    setReply(answer);
  };

  const extractAnother = () => {
    if (emailArchive !== null) {
      onForgetEmails();
      setEmailArchive(null);
      setDestination("beside");
    }
    setArchive(null);
    setPassphrase("");
    setShow(false);
    setExpected("");
    setReply(null);
    job.reset();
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

  const intoPath = reply?.into ?? (destination === "another" ? folder : null);
  const summaryFolder = intoPath !== null ? isolated(intoPath) : t.beside;

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      {info?.weakEncryption === true && <MessageBar variant="warning" title={t.weakEncryption} />}
      {formShown ? (
        <>
          {findingsNote !== null && <MessageBar variant="info" title={findingsNote} />}
          <section aria-label={t.archive} className="flex flex-col gap-3">
            <PathPicker
              picks={[{ label: t.chooseArchive, onPick: pickArchive }]}
              browses={[{ id: "archive", label: texts.browse.archive }]}
              browsing={browser}
              onBrowse={setBrowser}
              renderBrowser={(_which, close) => (
                <BrowserPanel
                  label={texts.browse.labelArchive}
                  pick="file"
                  onUse={(paths) => {
                    const first = paths[0];
                    if (first !== undefined) chooseArchive(first);
                  }}
                  onClose={close}
                />
              )}
              label={t.archive}
              // A mailed archive is saved in a folder of the program's own: it goes by its attachment's name.
              paths={archive === null ? [] : [fromEmail ? baseName(archive) : archive]}
              empty={t.noArchive}
            />
          </section>
          {needsPassphrase ? (
            <div className="flex flex-col gap-2">
              <PassphraseField
                inputs={[
                  {
                    id: "open-passphrase",
                    label: t.passphrase,
                    value: passphrase,
                    onChange: setPassphrase,
                    onEnter: () => void start(),
                  },
                ]}
                shown={show}
                onShownChange={setShow}
              />
            </div>
          ) : (
            <MessageBar variant="info" title={t.notEncrypted} />
          )}
          <Field
            id="open-fingerprint"
            label={t.expectedFingerprint}
            hint={t.expectedFingerprintHint}
            error={fingerprintProblem ?? undefined}
          >
            <TextInput
              id="open-fingerprint"
              value={expected}
              onChange={(value) => {
                setExpected(value);
                // A failure such as "This is not the file that was sent" was about the fingerprint before.
                if (job.state.status === "failed") job.reset();
              }}
              spellCheck={false}
              autoComplete="off"
              monospace
              onEnter={() => void start()}
            />
          </Field>
          <section aria-label={t.into} className="flex flex-col gap-3">
            {/* The mailed archive's folder is no place to extract to: the choice gives way to its label. */}
            {fromEmail ? (
              <p className="m-0 font-medium">{t.into}</p>
            ) : (
              <OptionGroup<Destination>
                label={t.into}
                value={destination}
                onChange={setDestination}
                options={[
                  { id: "beside", label: t.beside },
                  { id: "another", label: t.another },
                ]}
              />
            )}
            {needFolder && (
              <PathPicker
                picks={[{ label: t.chooseFolder, onPick: pickFolder }]}
                browses={[{ id: "folder", label: texts.browse.into }]}
                browsing={browser}
                onBrowse={setBrowser}
                renderBrowser={(_which, close) => (
                  <BrowserPanel
                    label={texts.browse.labelFolder}
                    pick="folder"
                    onUse={(paths) => {
                      const first = paths[0];
                      if (first !== undefined) setFolder(first);
                    }}
                    onClose={close}
                  />
                )}
                label={t.into}
                paths={folder === null ? [] : [folder]}
                empty={t.noFolder}
              />
            )}
          </section>
          <div>
            <Button disabled={request === null} onClick={() => void start()}>
              {t.action}
            </Button>
          </div>
        </>
      ) : (
        <p className="m-0 truncate text-sm text-ink-muted">
          {t.summary(isolated(baseName(jobArchive ?? archive)), summaryFolder)}
        </p>
      )}
      <JobPanel
        state={job.state}
        progressLabel={t.progress}
        cancelLabel={t.cancel}
        doneTitle={t.done}
        phases={t.phase}
        fingerprintHint={texts.fingerprint.unlockHint}
        onCancel={job.cancel}
        fieldAfterFailure={(failure) =>
          failure.kind === "wrongPassphrase" ? document.getElementById("open-passphrase") : null
        }
      />
      {job.state.status === "done" && (
        <div>
          <Button variant="secondary" onClick={extractAnother}>
            {t.again}
          </Button>
        </div>
      )}
    </PageContainer>
  );
}
