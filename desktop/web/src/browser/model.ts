import type { FileEntry } from "../lib/contract";
import { visibleText } from "../lib/display";

export interface BrowserEntry {
  path: string;
  name: string;
  kind: "file" | "folder";
  size?: number;
  modified?: number;
  parent?: string;
}

export interface BrowserProvider {
  listChildren(path: string): Promise<BrowserEntry[]>;
  stat(path: string): Promise<BrowserEntry>;
  roots(): Promise<BrowserEntry[]>;
}

export function toBrowserEntry(entry: FileEntry): BrowserEntry {
  const out: BrowserEntry = { path: entry.path, name: entry.name, kind: entry.kind };
  if (entry.size !== null) out.size = entry.size;
  if (entry.modified !== null) out.modified = entry.modified;
  if (entry.parent !== null) out.parent = entry.parent;
  return out;
}

export const browserLabels = {
  empty: "This folder is empty.",
  failed: "The folder could not be read. Try again.",
  file: "File",
  fileOfType: (ext: string) => `${ext.toUpperCase()} file`,
  files: "Files",
  folder: "Folder",
  folders: "Folders",
  items: (n: number) => (n === 1 ? `${n} item` : `${n} items`),
  loading: "Loading",
  modified: "Modified",
  name: "Name",
  path: "Path",
  retry: "Try again",
  root: "Root",
  selected: (n: number) => `${n} selected`,
  size: "Size",
  type: "Type",
  up: "Up one folder",
};

export type BrowserLabels = typeof browserLabels;

export type SortKey = "name" | "size" | "modified" | "type";
export interface Sort {
  key: SortKey;
  direction: "ascending" | "descending";
}

// The extension that names a file's type: the text after the last dot, unless that dot opens or ends
// the name.
export function extensionOf(name: string): string | null {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot === name.length - 1) return null;
  return name.slice(dot + 1).toLowerCase();
}

export function typeText(entry: BrowserEntry, labels: BrowserLabels = browserLabels): string {
  if (entry.kind === "folder") return labels.folder;
  const ext = extensionOf(entry.name);
  return ext === null ? labels.file : labels.fileOfType(ext);
}

// Where a name too long for its column is cut, counted in what the listing shows of it (its invisible
// characters written out, each kept whole in one part). The head gives way first, at its end; then the
// lead, a few characters before the end, at its start; the end, the extension or the last two characters
// of a name without one, stays whole: "report-final-version-2.kzqz" and "report-final-version-2.zip"
// still differ where they differ. An extension too long to be one is treated as part of the name. The
// parts come back as shown; a name short enough is all head. An extension may be as long as a short one
// with one character written out in it ("\u{202e}" is eight), where an override that turns a name around
// hides: it stays in the end, in sight.
const leadLength = 4;
const longestExtension = 12;
// A name's characters as people read them: an emoji joined of several, or a letter with its marks, is one,
// never cut in two (a joiner cut off from the emoji around it would be written out as a code).
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });
export function cutParts(name: string): { head: string; lead: string; end: string } {
  const characters = Array.from(graphemes.segment(name), ({ segment }) => segment);
  const shownFrom = (from: number) => Array.from(visibleText(characters.slice(from).join(""))).length;
  const whole = visibleText(name);
  const dot = characters.findLastIndex((character) => character.startsWith("."));
  const extension = dot > 0 && dot < characters.length - 1 ? shownFrom(dot) : 0;
  const endLength = extension > 0 && extension <= longestExtension + 1 ? extension : 2;
  const keep = endLength + leadLength;
  if (Array.from(whole).length <= keep + leadLength) return { head: whole, lead: "", end: "" };
  // Whole characters from the end while they fit: the end (at least the last character), then the lead.
  let end = characters.length - 1;
  while (end > 0 && shownFrom(end - 1) <= endLength) end--;
  let lead = end;
  while (lead > 0 && shownFrom(lead - 1) <= keep) lead--;
  const shown = (from: number, to: number) => visibleText(characters.slice(from, to).join(""));
  return { head: shown(0, lead), lead: shown(lead, end), end: shown(end, characters.length) };
}

// The locale names are compared in: the user's language, script and region, and nothing more. Under the C
// locale (LANG=C.UTF-8) the engine's default is English in its POSIX variant ("en-US-u-va-posix"), whose
// collation orders capitals before small letters and accented letters after all others, whatever the
// sensitivity asked for.
export function collationLocale(locale: string): string {
  const { language, script, region } = new Intl.Locale(locale);
  // Some engines give no language at all for "und", the locale of no language.
  const parts = [language, script, region].filter((part) => typeof part === "string" && part !== "");
  return parts.length === 0 ? "und" : parts.join("-");
}

// Names in natural number order, ignoring case and accents.
export const nameCollator = (locale: string) =>
  new Intl.Collator(collationLocale(locale), { numeric: true, sensitivity: "base" });

const names = nameCollator(new Intl.Collator().resolvedOptions().locale);

// Folders always first; then by the key in the chosen direction, ties broken by name the same way.
export function sortEntries(entries: readonly BrowserEntry[], sort: Sort, labels: BrowserLabels = browserLabels) {
  const sign = sort.direction === "ascending" ? 1 : -1;
  const byKey = (a: BrowserEntry, b: BrowserEntry): number => {
    switch (sort.key) {
      case "name":
        return 0;
      case "size":
        return (a.size ?? -1) - (b.size ?? -1);
      case "modified":
        return (a.modified ?? -1) - (b.modified ?? -1);
      case "type":
        return typeText(a, labels) < typeText(b, labels) ? -1 : typeText(a, labels) > typeText(b, labels) ? 1 : 0;
    }
  };
  return [...entries].sort((a, b) => {
    if (a.kind !== b.kind) return a.kind === "folder" ? -1 : 1;
    return sign * (byKey(a, b) || names.compare(a.name, b.name));
  });
}

export interface TypeAhead {
  text: string;
  at: number;
}

export const typeAheadPauseMs = 800;

// Where a typed key leads: repeating one character steps through the names that start with it;
// a longer text finds the first name, from the active row on, that starts with all of it.
export function typeAheadTarget(
  rows: readonly BrowserEntry[],
  active: number,
  previous: TypeAhead,
  key: string,
  now: number,
): { search: TypeAhead; row: number | null } {
  const text = now - previous.at < typeAheadPauseMs ? previous.text + key : key;
  const search = { text, at: now };
  const lower = text.toLocaleLowerCase();
  const count = rows.length;
  if (count === 0) return { search, row: null };
  const startsWith = (row: number, prefix: string) =>
    (rows[row] as BrowserEntry).name.toLocaleLowerCase().startsWith(prefix);
  const same = [...lower].every((c) => c === lower[0]);
  if (same) {
    const first = [...lower][0] as string;
    for (let step = 1; step <= count; step++) {
      const row = (active + step) % count;
      if (startsWith(row, first)) return { search, row };
    }
    return { search, row: null };
  }
  for (let step = 0; step < count; step++) {
    const row = (active + step) % count;
    if (startsWith(row, lower)) return { search, row };
  }
  return { search, row: null };
}

// Where the listing's keys stand: the rows, the active row or the header cell the keys are on (null when
// they are on the rows), how many columns show, and how many rows a page step moves.
export interface GridPlace {
  rows: number;
  active: number;
  header: number | null;
  columns: number;
  page: number;
  multiple: boolean;
  selected: number;
}

export interface GridKey {
  key: string;
  shift: boolean;
  control: boolean;
  alt: boolean;
}

// What a key does in the listing. A row move says how the selection follows: from the anchor to the row,
// kept as it is (Ctrl moves only the active row), or the row alone. "stay" takes the key and does nothing;
// null leaves the key to the page. Any key but those that give "parent", "header", "sort" or "stay" takes
// the keys off the header, a key left to the page too.
export type GridMove =
  | { kind: "parent" }
  | { kind: "header"; column: number }
  | { kind: "sort"; column: number }
  | { kind: "row"; row: number; selection: "range" | "kept" | "alone" }
  | { kind: "toggle" }
  | { kind: "choose" }
  | { kind: "open" }
  | { kind: "clear" }
  | { kind: "all" }
  | { kind: "type"; character: string }
  | { kind: "stay" };

export function gridKeyMove({ key, shift, control, alt }: GridKey, place: GridPlace): GridMove | null {
  const { rows, active, header, columns, page, multiple, selected } = place;
  const toRow = (row: number): GridMove => ({
    kind: "row",
    row: Math.max(0, Math.min(rows - 1, row)),
    selection: multiple && shift ? "range" : multiple && control ? "kept" : "alone",
  });
  if (key === "Backspace" || (alt && key === "ArrowLeft")) return { kind: "parent" };
  if (header !== null) {
    const last = columns - 1;
    switch (key) {
      case "ArrowLeft":
        return { kind: "header", column: Math.max(0, header - 1) };
      case "ArrowRight":
        return { kind: "header", column: Math.min(last, header + 1) };
      case "Home":
        return { kind: "header", column: 0 };
      case "End":
        return { kind: "header", column: last };
      case "Enter":
      case " ":
        return { kind: "sort", column: Math.min(last, header) };
      case "ArrowUp":
        return { kind: "stay" };
      case "ArrowDown":
        return rows > 0 ? toRow(0) : { kind: "stay" };
    }
    // Any other key works on the rows again.
  }
  if (key === "ArrowUp" && (rows === 0 || active === 0) && !shift) return { kind: "header", column: 0 };
  if (rows === 0) return null;
  switch (key) {
    case "ArrowDown":
      return toRow(active + 1);
    case "ArrowUp":
      return toRow(active - 1);
    case "Home":
      return toRow(0);
    case "End":
      return toRow(rows - 1);
    case "PageDown":
      return toRow(active + page);
    case "PageUp":
      return toRow(active - page);
    case " ":
      return multiple ? { kind: "toggle" } : { kind: "choose" };
    case "Enter":
      return { kind: "open" };
    case "Escape":
      return selected > 0 ? { kind: "clear" } : null;
  }
  if (control && key.toLowerCase() === "a") return multiple ? { kind: "all" } : null;
  if (key.length === 1 && !control && !alt) return { kind: "type", character: key };
  return null;
}
