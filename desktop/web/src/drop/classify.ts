import { isolated } from "../lib/display";
import { texts } from "../lib/texts";

// A drop is read by how its path ends: ".kzqz" or ".zip" is an archive, ".eml" an e-mail, a file named
// just ".zip" included. Only ASCII letters fold, so a Kelvin sign or a dotted capital I never makes some
// other ending read as ours. (A launch and the file manager's menu read the extension of the last name
// instead; the table of path kinds lists where the two answer differently.)
const endsWith = (path: string, suffix: string) =>
  path.length >= suffix.length &&
  path.slice(-suffix.length).replace(/[A-Z]/g, (letter) => letter.toLowerCase()) === suffix;

export const isArchivePath = (path: string) => endsWith(path, ".kzqz") || endsWith(path, ".zip");
export const isEmailPath = (path: string) => endsWith(path, ".eml");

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
