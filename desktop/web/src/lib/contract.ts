// The JSON records exchanged with the desktop backend, as the page reads and sends them.

export type FailureKind =
  "wrongPassphrase" | "damaged" | "unsupported" | "exists" | "cancelled" | "wrongFile" | "other";

export const failureKinds: readonly FailureKind[] = [
  "wrongPassphrase",
  "damaged",
  "unsupported",
  "exists",
  "cancelled",
  "wrongFile",
  "other",
];

export interface CommandError {
  kind: FailureKind;
  message: string;
}

export type Phase = "checking" | "working" | "finishing";

export type JobEvent =
  | {
      kind: "progress";
      bytes: number;
      total: number | null;
      fraction: number | null;
      filesDone: number | null;
      filesTotal: number | null;
      current: string | null;
      phase: Phase;
    }
  | {
      kind: "done";
      paths: string[];
      bytes: number;
      files: number;
      sha256: string | null;
      archiveBytes: number | null;
      // The backend's sentence about what it could not clean up, shown as it is.
      notice: string | null;
    }
  | { kind: "failed"; failure: CommandError };

export type DropEvent = { kind: "enter" } | { kind: "leave" } | { kind: "drop"; paths: string[] };

export type LaunchAction = "protect" | "open";

export interface Launch {
  action: LaunchAction | null;
  paths: string[];
  classic: boolean;
}

export interface ProtectReply {
  job: number;
  output: string;
  passphrase: string | null;
}

export interface OpenReply {
  job: number;
  into: string;
}

export interface FileEntry {
  path: string;
  name: string;
  kind: "file" | "folder";
  size: number | null;
  modified: number | null;
  parent: string | null;
}

export interface ArchiveInfo {
  format: string;
  detail: string;
  needsPassphrase: boolean;
  weakEncryption: boolean;
}

export interface EmailFindings {
  archive: string | null;
  passphrase: string | null;
  sha256: string | null;
}

export type ArchiveFormat = "default" | "compatible";

export interface ProtectRequest {
  inputs: string[];
  format: ArchiveFormat;
  passphrase: string | null;
}

export interface OpenRequest {
  archive: string;
  passphrase: string;
  into: string | null;
  expectedSha256?: string;
}
