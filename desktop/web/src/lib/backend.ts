import { failureKinds } from "./contract";
import type {
  ArchiveFormat,
  ArchiveInfo,
  CommandError,
  DropEvent,
  EmailFindings,
  FileEntry,
  JobEvent,
  Launch,
  OpenReply,
  OpenRequest,
  ProtectReply,
  ProtectRequest,
} from "./contract";

// What the desktop host injects before any page script runs.
export interface NebbetBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onMessage: (message: unknown) => void) => unknown;
}

declare global {
  interface Window {
    __nebbet?: NebbetBridge;
  }
}

function bridge(): NebbetBridge {
  const found = window.__nebbet;
  if (!found) {
    throw new Error("the desktop host is not present");
  }
  return found;
}

// The bridge is looked up on every call, not once, so a page loaded before the host has answered still
// reaches it; a missing host rejects the call like any other refusal.
function invoke<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return bridge().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

function channel<T>(onEvent: (event: T) => void): unknown {
  const Channel = bridge().Channel;
  return new Channel((message) => onEvent(message as T));
}

function withChannel<R, T>(command: string, args: Record<string, unknown>, onEvent: (event: T) => void): Promise<R> {
  try {
    return invoke<R>(command, { ...args, onEvent: channel(onEvent) });
  } catch (error) {
    return Promise.reject(error);
  }
}

export const backendClient = {
  launch: () => invoke<Launch>("launch"),
  readEmails: (paths: string[]) => invoke<EmailFindings>("read_emails", { paths }),
  forgetEmails: () => invoke<void>("forget_emails"),
  holdPassphrase: (unsaved: boolean) => invoke<void>("hold_passphrase", { unsaved }),
  inspectArchive: (archive: string) => invoke<ArchiveInfo>("inspect_archive", { archive }),
  checkPassphrase: (passphrase: string, format: ArchiveFormat) =>
    invoke<string | null>("check_passphrase", { passphrase, format }),
  startProtect: (request: ProtectRequest, onEvent: (event: JobEvent) => void) =>
    withChannel<ProtectReply, JobEvent>("start_protect", { request }, onEvent),
  startOpen: (request: OpenRequest, onEvent: (event: JobEvent) => void) =>
    withChannel<OpenReply, JobEvent>("start_open", { request }, onEvent),
  cancelJob: (job: number) => invoke<unknown>("cancel_job", { job }),
  pickInputs: (folder: boolean) => invoke<string[] | null>("pick_inputs", { folder }),
  pickArchive: () => invoke<string | null>("pick_archive"),
  pickFolder: () => invoke<string | null>("pick_folder"),
  watchDrops: (onEvent: (event: DropEvent) => void) => withChannel<void, DropEvent>("watch_drag_drop", {}, onEvent),
  listFolder: (path: string) => invoke<FileEntry[]>("list_folder", { path }),
  statPath: (path: string) => invoke<FileEntry>("stat_path", { path }),
  listRoots: () => invoke<FileEntry[]>("list_roots"),
  showInFolder: (path: string) => invoke<void>("show_in_folder", { path }),
  composeEmail: (subject: string, body: string) => invoke<void>("compose_email", { subject, body }),
};

export type BackendClient = typeof backendClient;

// Reads a rejected command. Only a backend CommandError keeps its words; a refusal by the host or a
// request reader arrives as plain text and must never reach the user, so it becomes "other" with no
// sentence. A kind this page does not know keeps its sentence but reads as "other", so the failure
// still gets a title and a next step.
export function toCommandError(value: unknown): CommandError {
  if (
    typeof value === "object" &&
    value !== null &&
    "kind" in value &&
    "message" in value &&
    typeof (value as { message: unknown }).message === "string"
  ) {
    const error = value as { kind: unknown; message: string };
    if (failureKinds.includes(error.kind as CommandError["kind"])) {
      return value as CommandError;
    }
    return { kind: "other", message: error.message };
  }
  return { kind: "other", message: "" };
}
