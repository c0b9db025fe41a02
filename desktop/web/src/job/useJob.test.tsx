import { act, render, renderHook, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { JobEvent, ProtectReply } from "../lib/contract";
import { texts } from "../lib/texts";
import { installFakeBridge, removeFakeBridge } from "../test/fakeBridge";
import { JobPanel } from "./JobPanel";
import { useJob } from "./useJob";

let cancels: number[];

beforeEach(() => {
  cancels = [];
  installFakeBridge((command, args) => {
    if (command === "cancel_job") cancels.push(args?.job as number);
    return Promise.resolve(null);
  });
});

afterEach(() => {
  removeFakeBridge();
  vi.useRealTimers();
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function startJob(runner: ReturnType<typeof useJob>) {
  const reply = deferred<ProtectReply>();
  let emit!: (event: JobEvent) => void;
  let result!: Promise<ProtectReply | null>;
  act(() => {
    result = runner.run((onEvent) => {
      emit = onEvent;
      return reply.promise;
    });
  });
  return { reply, emit: (event: JobEvent) => act(() => emit(event)), result };
}

const cancelled: JobEvent = {
  kind: "failed",
  failure: { kind: "cancelled", message: "Cancelled. Nothing was written." },
};

describe("useJob", () => {
  it("holds a Cancel pressed before the reply and sends it to that job once the id arrives", async () => {
    const { result } = renderHook(() => useJob());
    const job = startJob(result.current);
    act(() => result.current.cancel());
    expect(cancels).toEqual([]);
    await act(async () => job.reply.resolve({ job: 41, output: "/a.kzqz", passphrase: null }));
    expect(await job.result).toEqual({ job: 41, output: "/a.kzqz", passphrase: null });
    expect(cancels).toEqual([41]);
    job.emit(cancelled);
    expect(result.current.state).toEqual({ status: "failed", failure: cancelled.failure });
  });

  it("sends a Cancel pressed after the reply straight away, and none after the end", async () => {
    const { result } = renderHook(() => useJob());
    const job = startJob(result.current);
    await act(async () => job.reply.resolve({ job: 7, output: "/a.kzqz", passphrase: null }));
    act(() => result.current.cancel());
    expect(cancels).toEqual([7]);
    job.emit(cancelled);
    act(() => result.current.cancel());
    expect(cancels).toEqual([7]);
  });

  it("ends with a done event that comes before the reply, and the late reply changes nothing", async () => {
    vi.useFakeTimers({ now: 1_000 });
    const { result } = renderHook(() => useJob());
    const job = startJob(result.current);
    act(() => result.current.cancel());
    vi.setSystemTime(3_500);
    job.emit({
      kind: "progress",
      bytes: 10,
      total: 20,
      fraction: 0.5,
      filesDone: 1,
      filesTotal: 2,
      current: "a",
      phase: "working",
    });
    job.emit({ kind: "done", paths: ["/a.kzqz"], bytes: 20, files: 2, sha256: null, archiveBytes: 30, notice: null });
    job.emit({
      kind: "progress",
      bytes: 15,
      total: 20,
      fraction: 0.75,
      filesDone: 1,
      filesTotal: 2,
      current: "b",
      phase: "working",
    });
    const done = result.current.state;
    expect(done).toEqual({
      status: "done",
      paths: ["/a.kzqz"],
      bytes: 20,
      files: 2,
      elapsedMs: 2_500,
      sha256: null,
      archiveBytes: 30,
      notice: null,
    });
    await act(async () => job.reply.resolve({ job: 9, output: "/a.kzqz", passphrase: "words" }));
    expect(await job.result).toEqual({ job: 9, output: "/a.kzqz", passphrase: "words" });
    expect(result.current.state).toBe(done);
    expect(cancels).toEqual([]);
  });

  it("keeps an old run's reply and events away from the new run", async () => {
    const { result } = renderHook(() => useJob());
    const first = startJob(result.current);
    act(() => result.current.reset());
    const second = startJob(result.current);
    act(() => result.current.cancel());
    await act(async () => first.reply.resolve({ job: 1, output: "/old", passphrase: null }));
    first.emit({ kind: "done", paths: ["/old"], bytes: 1, files: 1, sha256: null, archiveBytes: null, notice: null });
    expect(result.current.state.status).toBe("running");
    expect(cancels).toEqual([]);
    await act(async () => second.reply.resolve({ job: 2, output: "/new", passphrase: null }));
    expect(cancels).toEqual([2]);
    expect(await second.result).toEqual({ job: 2, output: "/new", passphrase: null });
  });

  it("reads a rejected start as a failure and returns none", async () => {
    const { result } = renderHook(() => useJob());
    const job = startJob(result.current);
    await act(async () => job.reply.reject("request refused"));
    expect(await job.result).toBeNull();
    expect(result.current.state).toEqual({ status: "failed", failure: { kind: "other", message: "" } });
  });
});

const phases = texts.protect.phase;

function panel(state: Parameters<typeof JobPanel>[0]["state"]) {
  return render(
    <JobPanel
      state={state}
      progressLabel="Encrypt progress"
      cancelLabel="Cancel"
      doneTitle="Encrypted"
      phases={phases}
      fingerprintHint="hint"
      onCancel={() => {}}
    >
      <p>extra</p>
    </JobPanel>,
  );
}

describe("JobPanel", () => {
  it("says the time left is being worked out in the first 3 seconds, then gives it", () => {
    vi.useFakeTimers({ now: 100_000 });
    const state = {
      status: "running" as const,
      bytes: 500_000,
      total: 1_000_000,
      fraction: 0.5,
      filesDone: 1,
      filesTotal: 1_200,
      current: "a-very-long-file-name-that-keeps-going-and-going-and-going.txt",
      phase: "working" as const,
      startedAt: 99_000,
      lastAt: 100_000,
      speed: 250_000,
      rate: 0.25,
    };
    panel(state);
    expect(screen.getByTestId("job-facts").textContent).toBe(
      "50% · 500 kB of 1 MB · 1 of 1,200 files · 250 kB/s · Time left: working it out · 1 s elapsed",
    );
    expect(screen.getByRole("progressbar", { name: "Encrypt progress" })).toHaveAttribute(
      "aria-valuetext",
      "50%, 500 kB of 1 MB",
    );
    expect(screen.getByTestId("job-current").textContent).toBe(
      "Now: \u2068a-very-long-file-name-\u2026eps-going-and-going-and-going.txt\u2069",
    );
    expect(screen.getByText(phases.working)).toBeInTheDocument();
    act(() => vi.advanceTimersByTime(3_000));
    expect(screen.getByTestId("job-facts").textContent).toBe(
      "50% · 500 kB of 1 MB · 1 of 1,200 files · 250 kB/s · 2 s left · 4 s elapsed",
    );
  });

  it("shows an unknown total with bytes so far and an indeterminate bar", () => {
    vi.useFakeTimers({ now: 0 });
    panel({
      status: "running",
      bytes: 2_000,
      total: null,
      fraction: null,
      filesDone: null,
      filesTotal: null,
      current: null,
      phase: "checking",
      startedAt: 0,
      lastAt: 0,
      speed: null,
      rate: null,
    });
    expect(screen.getByTestId("job-facts").textContent).toBe("2 kB so far · Time left: working it out · 0 s elapsed");
    expect(screen.getByRole("progressbar")).not.toHaveAttribute("aria-valuenow");
    expect(screen.getByTestId("job-current").textContent).toBe("\u00a0");
  });

  it.each([
    [1, "1 file, 1.5 kB, in 1 min 05 s"],
    [2, "2 files, 1.5 kB, in 1 min 05 s"],
  ])("sums up a done job of %d file(s)", (files, summary) => {
    panel({
      status: "done",
      paths: ["/x/a.kzqz"],
      bytes: 1500,
      files,
      elapsedMs: 65_000,
      sha256: "ab".repeat(32),
      archiveBytes: 900,
      notice: null,
    });
    expect(screen.getByText(summary)).toBeInTheDocument();
    expect(screen.getByText("Archive 900 B, unpacked 1.5 kB")).toBeInTheDocument();
    expect(screen.getByText("ab".repeat(32))).toBeInTheDocument();
    expect(screen.getByText("extra")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Show in folder" })).toBeInTheDocument();
    expect(screen.queryByText("Something was left behind")).toBeNull();
  });

  // A job that succeeded but could not clean up after itself says so, as a failed one does: the
  // backend's sentence, with its path as a path is shown.
  it("shows what a done job left behind", () => {
    const sentence = (mark: string) =>
      `The hidden folder /x/.kzq-zip-a1B2c3.partial${mark} could not be removed: Permission denied (os error 13). Delete it.`;
    panel({
      status: "done",
      paths: ["/x/a"],
      bytes: 1,
      files: 1,
      elapsedMs: 1,
      sha256: null,
      archiveBytes: null,
      notice: sentence("\u202E"),
    });
    const bar = screen.getByText("Something was left behind").closest('[role="alert"]');
    expect(bar).not.toBeNull();
    expect(bar?.textContent).toContain(sentence("\\u{202e}"));
  });

  it.each([
    ["other", "Could not finish", "Nothing was written. Check the files and try again."],
    ["cancelled", "Cancelled", "Nothing was written."],
    ["meteor", "Could not finish", "Nothing was written. Check the files and try again."],
  ])("shows a %s failure by its title, next step and the backend's sentence", (kind, title, next) => {
    panel({ status: "failed", failure: { kind: kind as "other", message: "The backend's sentence." } });
    const alert = screen.getAllByRole("alert")[0]!;
    expect(alert).toHaveTextContent(title);
    expect(alert).toHaveTextContent(next);
    expect(alert).toHaveTextContent("The backend's sentence.");
    expect(screen.queryByText("extra")).not.toBeInTheDocument();
  });

  // The words under the title, paragraph by paragraph: the backend's sentence whenever there is one, even
  // when it says again what the title and next step say.
  it.each([
    ["cancelled", "Cancelled. Nothing was written.", ["Nothing was written.", "Cancelled. Nothing was written."]],
    [
      "wrongPassphrase",
      "The passphrase does not open this file. Check it and try again.",
      [
        "Check the passphrase and try again. A lost passphrase cannot be recovered.",
        "The passphrase does not open this file. Check it and try again.",
      ],
    ],
    [
      "wrongFile",
      "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
      [
        "The fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
        "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
      ],
    ],
    [
      "exists",
      "/home/u/a.kzqz already exists. Choose another name or folder.",
      [
        "Nothing was replaced. Choose another name or folder.",
        "/home/u/a.kzqz already exists. Choose another name or folder.",
      ],
    ],
    ["damaged", "", ["Nothing was extracted. Ask the sender for a new copy."]],
  ])("under a %s failure with %j says %j", (kind, message, paragraphs) => {
    panel({ status: "failed", failure: { kind: kind as "other", message } });
    const alert = screen.getAllByRole("alert")[0]!;
    expect([...alert.querySelectorAll("[data-variant] .text-sm > p")].map((p) => p.textContent)).toEqual(paragraphs);
  });

  it.each([
    {
      name: "while the key is derived",
      bytes: 0,
      speed: null,
      facts: "0 B of 1 MB · Time left: working it out · 1 s elapsed",
      line: "\u00a0",
    },
    {
      name: "once bytes move",
      bytes: 1,
      speed: 10,
      facts: "1 B of 1 MB · 10 B/s · Time left: working it out · 1 s elapsed",
      line: "Now: \u2068first.txt\u2069",
    },
  ])("names no file and no speed $name", ({ bytes, speed, facts, line }) => {
    vi.useFakeTimers({ now: 100_000 });
    panel({
      status: "running",
      bytes,
      total: 1_000_000,
      fraction: null,
      filesDone: null,
      filesTotal: null,
      current: "first.txt",
      phase: bytes === 0 ? "checking" : "working",
      startedAt: 99_000,
      lastAt: 100_000,
      speed,
      rate: null,
    });
    expect(screen.getByTestId("job-facts").textContent).toBe(facts);
    expect(screen.getByTestId("job-current").textContent).toBe(line);
  });

  it("shows the paths of a done job as they are, each on its own", () => {
    panel({
      status: "done",
      paths: ["/x/invoice\u202Efdp.exe", "/x/\u05d0 b"],
      bytes: 1,
      files: 2,
      elapsedMs: 1,
      sha256: null,
      archiveBytes: null,
      notice: null,
    });
    const shown = [...document.querySelectorAll("li")].map((li) => [li.firstElementChild?.tagName, li.textContent]);
    expect(shown).toEqual([
      ["BDI", "/x/invoice\\u{202e}fdp.exe"],
      ["BDI", "/x/\u05d0 b"],
    ]);
  });
});
