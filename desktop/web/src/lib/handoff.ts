// What App hands to the job pages. Each hand-off carries a fresh id, so a page acts on it once.
export interface FilesHandoff {
  id: number;
  paths: string[];
}

export interface ArchiveHandoff {
  id: number;
  path: string;
}

export interface FindingsHandoff {
  id: number;
  archive: string | null;
  passphrase: string | null;
  sha256: string | null;
}

export function newHandoffId(): number {
  return Date.now() + Math.random();
}
