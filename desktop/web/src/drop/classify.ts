import { isolated } from "../lib/display";
import { texts } from "../lib/texts";

// What a path's name ends in, as the program reads it: a trailing "/" or "/." names the same thing, a
// name whose only dot is its first (".zip") has no extension, and only ASCII letters fold, so a Kelvin
// sign or a dotted capital I never makes some other extension read as ours.
function extensionOf(path: string): string | null {
  let rest = path;
  for (;;) {
    while (rest.length > 1 && rest.endsWith("/")) rest = rest.slice(0, -1);
    if (rest.length >= 2 && rest.endsWith("/.")) rest = rest.slice(0, -1);
    else break;
  }
  const name = rest.slice(rest.lastIndexOf("/") + 1);
  if (name === "" || name === "." || name === "..") return null;
  const dot = name.lastIndexOf(".");
  if (dot <= 0) return null;
  return name.slice(dot + 1).replace(/[A-Z]/g, (letter) => letter.toLowerCase());
}

export const isArchivePath = (path: string) => {
  const extension = extensionOf(path);
  return extension === "kzqz" || extension === "zip";
};
export const isEmailPath = (path: string) => extensionOf(path) === "eml";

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
