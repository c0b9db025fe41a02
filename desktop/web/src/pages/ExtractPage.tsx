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
import type { CommandError } from "../lib/contract";
import { isolated } from "../lib/display";
import { baseName } from "../lib/format";
import { texts } from "../lib/texts";
import { useExtractForm, type Destination, type ExtractFormProps } from "./useExtractForm";

// A wrong passphrase is answered in its field, to be typed again.
const passphraseAfterWrong = (failure: CommandError) =>
  failure.kind === "wrongPassphrase" ? document.getElementById("open-passphrase") : null;

export function ExtractPage(props: ExtractFormProps) {
  const t = texts.unlock;
  const form = useExtractForm(props);
  const { job, archive, folder } = form;
  const summaryFolder = form.intoPath !== null ? isolated(form.intoPath) : t.beside;

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      {form.info?.weakEncryption === true && <MessageBar variant="warning" title={t.weakEncryption} />}
      {form.formShown ? (
        <>
          {form.findingsNote !== null && <MessageBar variant="info" title={form.findingsNote} />}
          <section aria-label={t.archive} className="flex flex-col gap-3">
            <PathPicker
              picks={[{ label: t.chooseArchive, onPick: form.pickArchive }]}
              browses={[{ id: "archive", label: texts.browse.archive }]}
              browsing={form.browser}
              onBrowse={form.setBrowser}
              renderBrowser={(_which, close) => (
                <BrowserPanel
                  label={texts.browse.labelArchive}
                  pick="file"
                  onUse={(paths) => {
                    const first = paths[0];
                    if (first !== undefined) form.chooseArchive(first);
                  }}
                  onClose={close}
                />
              )}
              label={t.archive}
              // A mailed archive is saved in a folder of the program's own: it goes by its attachment's name.
              paths={archive === null ? [] : [form.fromEmail ? baseName(archive) : archive]}
              empty={t.noArchive}
            />
          </section>
          {form.needsPassphrase ? (
            <div className="flex flex-col gap-2">
              <PassphraseField
                inputs={[
                  {
                    id: "open-passphrase",
                    label: t.passphrase,
                    value: form.passphrase,
                    onChange: form.setPassphrase,
                    onEnter: () => void form.start(),
                  },
                ]}
                shown={form.show}
                onShownChange={form.setShow}
              />
            </div>
          ) : (
            <MessageBar variant="info" title={t.notEncrypted} />
          )}
          <Field
            id="open-fingerprint"
            label={t.expectedFingerprint}
            hint={t.expectedFingerprintHint}
            error={form.fingerprintProblem ?? undefined}
          >
            <TextInput
              id="open-fingerprint"
              value={form.expected}
              onChange={form.changeExpected}
              spellCheck={false}
              autoComplete="off"
              monospace
              onEnter={() => void form.start()}
            />
          </Field>
          <section aria-label={t.into} className="flex flex-col gap-3">
            {/* The mailed archive's folder is no place to extract to: the choice gives way to its label. */}
            {form.fromEmail ? (
              <p className="m-0 font-medium">{t.into}</p>
            ) : (
              <OptionGroup<Destination>
                label={t.into}
                value={form.destination}
                onChange={form.setDestination}
                options={[
                  { id: "beside", label: t.beside },
                  { id: "another", label: t.another },
                ]}
              />
            )}
            {form.needFolder && (
              <PathPicker
                picks={[{ label: t.chooseFolder, onPick: form.pickFolder }]}
                browses={[{ id: "folder", label: texts.browse.into }]}
                browsing={form.browser}
                onBrowse={form.setBrowser}
                renderBrowser={(_which, close) => (
                  <BrowserPanel
                    label={texts.browse.labelFolder}
                    pick="folder"
                    onUse={(paths) => {
                      const first = paths[0];
                      if (first !== undefined) form.setFolder(first);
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
            <Button disabled={!form.canStart} onClick={() => void form.start()}>
              {t.action}
            </Button>
          </div>
        </>
      ) : (
        <p className="m-0 truncate text-sm text-ink-muted">
          {t.summary(isolated(baseName(form.jobArchive)), summaryFolder)}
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
        fieldAfterFailure={passphraseAfterWrong}
      />
      {job.state.status === "done" && (
        <div>
          <Button variant="secondary" onClick={form.extractAnother}>
            {t.again}
          </Button>
        </div>
      )}
    </PageContainer>
  );
}
