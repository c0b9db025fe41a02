import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button, LiveRegion, MessageBar, ProgressBar } from "../components";
import { backendClient, toCommandError } from "../lib/backend";
import type { CommandError, Phase } from "../lib/contract";
import { isolated, Name, visibleText } from "../lib/display";
import { focusWhenLost, isShown } from "../lib/focus";
import { formatBytes, formatCount, formatDuration, formatPercent, middleEllipsis } from "../lib/format";
import { failureText, texts } from "../lib/texts";
import { clockTickMs, timeLeft, type JobState, type RunningState } from "./jobMath";

export interface JobPanelProps {
  state: JobState;
  progressLabel: string;
  cancelLabel: string;
  doneTitle: string;
  phases: Readonly<Record<Phase, string>>;
  fingerprintHint: string;
  onCancel: () => void;
  // Where the work goes on after this failure, when that is a field of the form rather than the result
  // (a wrong passphrase is typed again); none keeps the focus on the result.
  fieldAfterFailure?: (failure: CommandError) => HTMLElement | null;
  // What the user must see first once the job is done, when that is not the result itself (a passphrase
  // shown once, above it); none gives the focus to the result.
  firstAfterDone?: () => HTMLElement | null;
  children?: ReactNode;
}

function useClock(running: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!running) return;
    setNow(Date.now());
    const timer = window.setInterval(() => setNow(Date.now()), clockTickMs);
    return () => window.clearInterval(timer);
  }, [running]);
  return now;
}

export function runningFacts(state: RunningState, now: number) {
  const p = texts.progress;
  const percent = state.fraction === null ? null : formatPercent(state.fraction);
  const amount =
    state.total === null
      ? p.bytesDone(formatBytes(state.bytes))
      : p.bytesOf(formatBytes(state.bytes), formatBytes(state.total));
  const files =
    state.filesDone !== null && state.filesTotal !== null
      ? p.filesOf(formatCount(state.filesDone), formatCount(state.filesTotal))
      : null;
  const left = timeLeft(state, now);
  const facts = [
    percent,
    amount,
    files,
    state.speed === null ? null : p.speed(formatBytes(state.speed)),
    left === null ? p.calculating : p.left(formatDuration(left)),
    p.elapsed(formatDuration(Math.max(0, now - state.startedAt) / 1000)),
  ].filter((fact): fact is string => fact !== null);
  return {
    percent,
    amount,
    facts: facts.join(" \u00b7 "),
    value: state.fraction === null ? null : Math.min(100, state.fraction * 100),
    valueText: percent === null ? amount : p.valueText(percent, amount),
  };
}

function Running({
  state,
  progressLabel,
  cancelLabel,
  phases,
  onCancel,
}: { state: RunningState } & Pick<JobPanelProps, "progressLabel" | "cancelLabel" | "phases" | "onCancel">) {
  const now = useClock(true);
  const shown = runningFacts(state, now);
  // While the key is derived nothing is read yet: a file named then is only the one that comes first.
  const current = state.bytes > 0 ? (state.current ?? "") : "";
  // The control that started the job went away with the form: the focus waits here for the result.
  const panel = useRef<HTMLDivElement>(null);
  useEffect(() => focusWhenLost(() => panel.current), []);
  return (
    <div
      ref={panel}
      tabIndex={-1}
      data-testid="job-running"
      className="flex flex-col gap-3 rounded-md outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-offset-4 focus-visible:ring-offset-surface"
    >
      <LiveRegion politeness="polite" className="font-medium">
        {phases[state.phase]}
      </LiveRegion>
      <div className="flex items-end gap-4">
        <div className="min-w-0 flex-1">
          <ProgressBar label={progressLabel} value={shown.value} valueText={shown.valueText} />
        </div>
        <Button variant="secondary" onClick={onCancel}>
          {cancelLabel}
        </Button>
      </div>
      <p data-testid="job-facts" className="m-0 truncate text-sm tabular-nums text-ink-muted">
        {shown.facts}
      </p>
      <p
        data-testid="job-current"
        className="m-0 truncate text-sm"
        title={current === "" ? undefined : visibleText(current)}
      >
        {current === "" ? "\u00a0" : `${texts.progress.current}: ${isolated(middleEllipsis(current))}`}
      </p>
    </div>
  );
}

function Done({
  state,
  doneTitle,
  fingerprintHint,
  children,
}: { state: Extract<JobState, { status: "done" }> } & Pick<
  JobPanelProps,
  "doneTitle" | "fingerprintHint" | "children"
>) {
  const [showError, setShowError] = useState<string | null>(null);
  const p = texts.progress;
  const first = state.paths[0];
  return (
    <div className="flex flex-col gap-4">
      <MessageBar variant="success" title={doneTitle}>
        <p className="m-0">
          {p.summary(
            formatCount(state.files),
            formatBytes(state.bytes),
            formatDuration(state.elapsedMs / 1000),
            state.files === 1,
          )}
        </p>
        {state.archiveBytes !== null && (
          <p className="m-0">{p.sizes(formatBytes(state.archiveBytes), formatBytes(state.bytes))}</p>
        )}
        <ul className="m-0 list-none p-0">
          {state.paths.map((path, index) => (
            <li key={`${index}:${path}`} className="wrap-anywhere">
              <Name text={path} />
            </li>
          ))}
        </ul>
      </MessageBar>
      {state.notice !== null && state.notice !== "" && (
        <MessageBar variant="warning" title={p.leftBehind}>
          <p className="m-0 wrap-anywhere">{visibleText(state.notice)}</p>
        </MessageBar>
      )}
      {state.sha256 !== null && state.sha256 !== "" && (
        <div className="flex flex-col gap-1">
          <p className="m-0 font-medium">{texts.fingerprint.label}</p>
          <p className="m-0 font-mono text-sm wrap-anywhere">{state.sha256}</p>
          <p className="m-0 text-sm text-ink-muted">{fingerprintHint}</p>
        </div>
      )}
      {children}
      {first !== undefined && (
        <div className="flex flex-col gap-1">
          <div>
            <Button
              variant="secondary"
              onClick={() => {
                setShowError(null);
                backendClient.showInFolder(first).catch((rejection: unknown) => {
                  setShowError(toCommandError(rejection).message);
                });
              }}
            >
              {texts.showInFolder}
            </Button>
          </div>
          {showError !== null && <p className="m-0 text-sm text-danger">{visibleText(showError)}</p>}
        </div>
      )}
    </div>
  );
}

function Failed({ failure }: { failure: Extract<JobState, { status: "failed" }>["failure"] }) {
  const words = failureText(failure.kind);
  return (
    <MessageBar variant="error" title={words.title}>
      <p className="m-0">{words.next}</p>
      {failure.message !== "" && <p className="m-0 mt-1 wrap-anywhere">{visibleText(failure.message)}</p>}
    </MessageBar>
  );
}

// When a job ends the result is what the user waits for: it is scrolled into view and takes the focus,
// as long as its page is the one shown and no dialog holds the focus. A failure that the page answers
// with a field gives the focus to that field instead, its text selected to be typed over; a page that
// shows something first once the job is done gives the focus to that.
function useRevealOnEnd(
  state: JobState,
  fieldAfterFailure: JobPanelProps["fieldAfterFailure"],
  firstAfterDone: JobPanelProps["firstAfterDone"],
) {
  const { status } = state;
  const failure = state.status === "failed" ? state.failure : null;
  const result = useRef<HTMLDivElement>(null);
  const previous = useRef(status);
  useEffect(() => {
    const was = previous.current;
    previous.current = status;
    const element = result.current;
    if (was !== "running" || (status !== "done" && status !== "failed") || element === null) return;
    if (!isShown(element) || document.activeElement?.closest('[role="dialog"]')) return;
    const field = failure !== null ? (fieldAfterFailure?.(failure) ?? null) : (firstAfterDone?.() ?? null);
    if (field !== null && isShown(field)) {
      element.scrollIntoView({ block: "nearest" });
      field.focus();
      if (failure !== null && field instanceof HTMLInputElement) field.select();
      return;
    }
    element.focus({ preventScroll: true });
    element.scrollIntoView({ block: "nearest" });
    // Only the status moving on from running reveals the result: a change of the rest alone finds the
    // status where it was, and does nothing.
  }, [status, failure, fieldAfterFailure, firstAfterDone]);
  return result;
}

// What a job page shows of its job: the running display, or the result inside an assertive region.
export function JobPanel(props: JobPanelProps) {
  const { state } = props;
  const result = useRevealOnEnd(state, props.fieldAfterFailure, props.firstAfterDone);
  if (state.status === "running") {
    return <Running {...props} state={state} />;
  }
  return (
    <LiveRegion politeness="assertive">
      {state.status !== "idle" && (
        <div
          ref={result}
          tabIndex={-1}
          data-testid="job-result"
          className="rounded-md outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-offset-4 focus-visible:ring-offset-surface"
        >
          {state.status === "done" && (
            <Done state={state} doneTitle={props.doneTitle} fingerprintHint={props.fingerprintHint}>
              {props.children}
            </Done>
          )}
          {state.status === "failed" && <Failed failure={state.failure} />}
        </div>
      )}
    </LiveRegion>
  );
}
