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
import { JobPanel } from "../job/JobPanel";
import type { ArchiveFormat } from "../lib/contract";
import { isolated } from "../lib/display";
import { baseName } from "../lib/format";
import { texts } from "../lib/texts";
import { PassphraseBox } from "./PassphraseBox";
import { useEncryptForm, type EncryptFormProps, type Mode } from "./useEncryptForm";

const shownPassphraseLabel = () => document.getElementById("shown-passphrase-label");

export function EncryptPage(props: EncryptFormProps) {
  const t = texts.protect;
  const form = useEncryptForm(props);
  const { job, status, format, mode, shownPassphrase } = form;
  const formatLabel = format === "compatible" ? t.formatClassic : t.formatSecure;

  return (
    <PageContainer width="reading">
      <PageHeader title={t.title} />
      {form.formShown ? (
        <>
          <section aria-label={t.files} className="flex flex-col gap-3">
            <PathPicker
              picks={[
                { label: t.chooseFiles, onPick: () => form.pick(false) },
                { label: t.chooseFolder, onPick: () => form.pick(true) },
              ]}
              browses={[
                { id: "file", label: texts.browse.files },
                { id: "folder", label: texts.browse.folders },
              ]}
              browsing={form.browser}
              onBrowse={form.setBrowser}
              renderBrowser={(which, close) => (
                <BrowserPanel
                  key={which}
                  label={which === "file" ? texts.browse.labelFiles : texts.browse.labelFolder}
                  pick={which}
                  multiple={which === "file"}
                  onUse={form.addInputs}
                  onClose={close}
                />
              )}
              label={t.files}
              paths={form.inputs}
              empty={t.noFiles}
              onRemove={form.removeInput}
            />
          </section>
          <OptionGroup<ArchiveFormat>
            label={t.format}
            value={format}
            onChange={form.setFormat}
            options={[
              { id: "default", label: t.formatSecure, description: t.formatSecureHint },
              { id: "compatible", label: t.formatClassic, description: t.formatClassicHint },
            ]}
          />
          <OptionGroup<Mode>
            label={t.passphrase}
            value={mode}
            onChange={form.setMode}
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
                  value: form.own,
                  onChange: form.setOwn,
                  error: form.checkedProblem,
                  onEnter: () => void form.start(),
                },
                {
                  id: "own-passphrase-again",
                  label: t.againLabel,
                  value: form.again,
                  onChange: form.setAgain,
                  error: form.mismatch ? t.mismatch : null,
                  onEnter: () => void form.start(),
                },
              ]}
              shown={form.show}
              onShownChange={form.setShow}
            />
          )}
          {form.nonAscii && <MessageBar variant="warning" title={t.nonAscii} />}
          <MessageBar variant="warning" title={t.unrecoverable} />
          <div>
            <Button disabled={!form.canStart} onClick={() => void form.start()}>
              {t.action}
            </Button>
          </div>
        </>
      ) : (
        <p className="m-0 truncate text-sm text-ink-muted">
          {t.summary(form.inputs.map((path) => isolated(baseName(path))).join(", "), formatLabel)}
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
        firstAfterDone={shownPassphraseLabel}
      >
        {form.mailPassphrase !== null && (
          <div className="flex flex-col gap-1">
            <div>
              <Button busy={form.sending} onClick={() => void form.send()}>
                {t.send}
              </Button>
            </div>
            <p className="m-0 text-xs text-ink-muted">{t.sendHint}</p>
            <output className="text-sm">
              {form.sendStatus === "sent" ? t.sent : form.sendStatus === "failed" ? t.sendFailed : ""}
            </output>
          </div>
        )}
      </JobPanel>
      {status === "done" && (
        <div>
          <Button variant="secondary" onClick={form.startAgain}>
            {t.again}
          </Button>
        </div>
      )}
      <ConfirmDialog
        open={form.confirming}
        title={t.savedTitle}
        body={t.savedBody}
        confirmLabel={t.savedConfirm}
        cancelLabel={t.savedCancel}
        onConfirm={form.confirmStartAgain}
        onClose={form.closeConfirm}
      />
    </PageContainer>
  );
}
