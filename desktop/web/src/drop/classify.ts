import { isolated } from "../lib/display";
import { texts } from "../lib/texts";

const endsWithIgnoringCase = (path: string, suffix: string) =>
  path.length >= suffix.length && path.slice(-suffix.length).toLowerCase() === suffix;

// Only ASCII letters fold: toLowerCase on the whole suffix is enough because the suffixes are ASCII
// and a non-ASCII letter never lowers to an ASCII one.
export const isArchivePath = (path: string) =>
  endsWithIgnoringCase(path, ".kzqz") || endsWithIgnoringCase(path, ".zip");
export const isEmailPath = (path: string) => endsWithIgnoringCase(path, ".eml");

export interface ClassifiedDrop {
  emails: string[];
  files: string[];
  open: string | null;
  skipped: string[];
}

// One drop does one thing: read e-mails, encrypt files, or extract one archive. What it leaves out is
// named in the drop notice.
export function classifyDrop(paths: readonly string[]): ClassifiedDrop {
  if (paths.length > 0 && paths.every(isEmailPath)) {
    return { emails: [...paths], files: [], open: null, skipped: [] };
  }
  const archives = paths.filter(isArchivePath);
  const others = paths.filter((path) => !isArchivePath(path));
  if (others.length > 0) {
    return { emails: [], files: others, open: null, skipped: archives };
  }
  return { emails: [], files: [], open: archives[0] ?? null, skipped: archives.slice(1) };
}

// Paths for a sentence: each shown as it is and kept apart from the words around it.
export const pathList = (paths: readonly string[]) => paths.map(isolated).join(", ");

export function dropNoticeFor(drop: ClassifiedDrop): string | null {
  if (drop.skipped.length === 0) return null;
  const list = pathList(drop.skipped);
  return drop.files.length > 0 ? texts.drop.skippedMixed(list) : texts.drop.skippedMany(list);
}
