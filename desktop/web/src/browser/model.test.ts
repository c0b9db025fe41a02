import { describe, expect, it } from "vitest";
import { visibleText } from "../lib/display";
import {
  cutParts,
  extensionOf,
  collationLocale,
  gridKeyMove,
  nameCollator,
  sortEntries,
  toBrowserEntry,
  typeAheadTarget,
  typeText,
  type BrowserEntry,
  type GridMove,
  type GridPlace,
} from "./model";

const file = (name: string, size?: number, modified?: number): BrowserEntry => ({
  path: `/d/${name}`,
  name,
  kind: "file",
  ...(size === undefined ? {} : { size }),
  ...(modified === undefined ? {} : { modified }),
});
const folder = (name: string): BrowserEntry => ({ path: `/d/${name}`, name, kind: "folder" });

describe("toBrowserEntry", () => {
  it("leaves out what the backend sent as null", () => {
    expect(toBrowserEntry({ path: "/", name: "/", kind: "folder", size: null, modified: null, parent: null })).toEqual({
      path: "/",
      name: "/",
      kind: "folder",
    });
    expect(
      toBrowserEntry({ path: "/a/b.txt", name: "b.txt", kind: "file", size: 0, modified: 0, parent: "/a" }),
    ).toEqual({ path: "/a/b.txt", name: "b.txt", kind: "file", size: 0, modified: 0, parent: "/a" });
  });
});

describe("types", () => {
  it.each([
    ["report.PDF", "pdf", "PDF file"],
    ["archive.tar.gz", "gz", "GZ file"],
    [".bashrc", null, "File"],
    ["trailing.", null, "File"],
    ["README", null, "File"],
  ])("%s has the extension %s and reads %s", (name, ext, text) => {
    expect(extensionOf(name)).toBe(ext);
    expect(typeText(file(name))).toBe(text);
  });

  it("calls a folder a folder whatever its name", () => {
    expect(typeText(folder("photos.zip"))).toBe("Folder");
  });
});

describe("sortEntries", () => {
  const entries = [
    file("b10.txt", 5, 3),
    folder("Zeta"),
    file("b2.txt", 50, 1),
    folder("alpha"),
    file("A1.md"),
    file("c.txt", 5, 2),
  ];
  const names = (sorted: BrowserEntry[]) => sorted.map((entry) => entry.name);

  it("puts folders first and compares names naturally, ignoring case", () => {
    expect(names(sortEntries(entries, { key: "name", direction: "ascending" }))).toEqual([
      "alpha",
      "Zeta",
      "A1.md",
      "b2.txt",
      "b10.txt",
      "c.txt",
    ]);
    expect(names(sortEntries(entries, { key: "name", direction: "descending" }))).toEqual([
      "Zeta",
      "alpha",
      "c.txt",
      "b10.txt",
      "b2.txt",
      "A1.md",
    ]);
  });

  it("keeps folders first by size in both directions, a missing size counting as -1", () => {
    expect(names(sortEntries(entries, { key: "size", direction: "ascending" }))).toEqual([
      "alpha",
      "Zeta",
      "A1.md",
      "b10.txt",
      "c.txt",
      "b2.txt",
    ]);
    expect(names(sortEntries(entries, { key: "size", direction: "descending" }))).toEqual([
      "Zeta",
      "alpha",
      "b2.txt",
      "c.txt",
      "b10.txt",
      "A1.md",
    ]);
  });

  it("sorts by time and by type text", () => {
    expect(names(sortEntries(entries, { key: "modified", direction: "ascending" }))).toEqual([
      "alpha",
      "Zeta",
      "A1.md",
      "b2.txt",
      "c.txt",
      "b10.txt",
    ]);
    expect(names(sortEntries(entries, { key: "type", direction: "ascending" }))).toEqual([
      "alpha",
      "Zeta",
      "A1.md",
      "b2.txt",
      "b10.txt",
      "c.txt",
    ]);
  });
});

describe("the order of names in every locale", () => {
  it.each([
    ["en-US-u-va-posix", "en-US"],
    ["en-US", "en-US"],
    ["de-DE-u-co-phonebk", "de-DE"],
    ["sr-Latn-RS", "sr-Latn-RS"],
    ["fr", "fr"],
    ["und", "und"],
  ])("compares names for %s as %s", (locale, compared) => {
    expect(collationLocale(locale)).toBe(compared);
  });

  // What the C locale (LANG=C.UTF-8) gives as the default locale.
  it.each(["en-US-u-va-posix", "en-US", "de-DE", "und"])("ignores case and accents for %s", (locale) => {
    const sorted = [
      "Zebra folder",
      "photos",
      "Projects",
      "\u00C9t\u00E9 r\u00E9sum\u00E9.zip",
      "damaged.kzqz",
      "file10",
      "file9",
    ];
    expect(sorted.sort(nameCollator(locale).compare)).toEqual([
      "damaged.kzqz",
      "\u00C9t\u00E9 r\u00E9sum\u00E9.zip",
      "file9",
      "file10",
      "photos",
      "Projects",
      "Zebra folder",
    ]);
  });
});

describe("typeAheadTarget", () => {
  const rows = ["apple", "banana", "blueberry", "cherry", "bramble"].map((name) => file(name));

  it("steps through the names that start with a repeated letter, wrapping round", () => {
    let search = { text: "", at: -Infinity };
    let active = 0;
    const seen: number[] = [];
    for (let i = 0; i < 4; i++) {
      const step = typeAheadTarget(rows, active, search, "b", 1000 + i * 500);
      search = step.search;
      active = step.row ?? active;
      seen.push(active);
    }
    expect(seen).toEqual([1, 2, 4, 1]);
  });

  it("finds the first name from the active row that starts with two quick letters", () => {
    const first = typeAheadTarget(rows, 0, { text: "", at: -Infinity }, "b", 1000);
    const second = typeAheadTarget(rows, first.row ?? 0, first.search, "r", 1500);
    expect(second.search.text).toBe("br");
    expect(second.row).toBe(4);
  });

  it("starts a new search after a pause of 800 ms", () => {
    const first = typeAheadTarget(rows, 0, { text: "", at: -Infinity }, "b", 1000);
    const later = typeAheadTarget(rows, first.row ?? 0, first.search, "c", 1800);
    expect(later.search.text).toBe("c");
    expect(later.row).toBe(3);
  });

  it("finds nothing for a text no name starts with", () => {
    expect(typeAheadTarget(rows, 0, { text: "", at: -Infinity }, "z", 0).row).toBeNull();
  });
});

describe("where a long name gives way", () => {
  it.each([
    ["report-final-version-2.kzqz", "report-final-versi", "on-2", ".kzqz"],
    ["report-final-version-2.zip", "report-final-versi", "on-2", ".zip"],
    ["a-long-name-without-extension", "a-long-name-without-ext", "ensi", "on"],
    ["name.with-an-overlong-extension", "name.with-an-overlong-ext", "ensi", "on"],
    ["short.txt", "short.txt", "", ""],
    // A character outside the first plane is one character, never cut in two.
    ["photos-of-the-summer-\u{1F600}.jpg", "photos-of-the-summ", "er-\u{1F600}", ".jpg"],
    // Nor is an emoji joined of several, whose joiner is shown as it is only between them.
    [
      "coders-\u{1F469}\u200D\u{1F4BB}\u{1F469}\u200D\u{1F4BB}",
      "coders-",
      "\u{1F469}\u200D\u{1F4BB}",
      "\u{1F469}\u200D\u{1F4BB}",
    ],
    // Counted as shown: a name long only once its invisible characters are written out is cut too, before
    // its extension, and a character written out stays whole in one part.
    ["bell\u0007-x.txt", "bell\u0007", "-x", ".txt"],
    ["\uFEFFbom.txt", "\uFEFF", "bom", ".txt"],
    ["a-long-name-with-two-bells-at-its-end\u0007\u0007", "a-long-name-with-two-bells-at-its-end\u0007", "", "\u0007"],
    ["notes-of-the-meeting.\u202Etxt", "notes-of-the-mee", "ting", ".\u202Etxt"],
  ])("%j keeps %j, %j and %j", (name, head, lead, end) => {
    expect(cutParts(name)).toEqual({ head: visibleText(head), lead: visibleText(lead), end: visibleText(end) });
  });
});

describe("gridKeyMove", () => {
  // Ten rows, the fourth active, four columns, pages of three rows, several chosen at once.
  const at: GridPlace = { rows: 10, active: 3, header: null, columns: 4, page: 3, multiple: true, selected: 2 };
  const plain = { shift: false, control: false, alt: false };
  const row = (to: number, selection: "range" | "kept" | "alone" = "alone"): GridMove => ({
    kind: "row",
    row: to,
    selection,
  });
  it.each<[string, string, Partial<typeof plain>, Partial<GridPlace>, GridMove | null]>([
    ["Backspace goes up", "Backspace", {}, {}, { kind: "parent" }],
    ["Alt+Left goes up", "ArrowLeft", { alt: true }, {}, { kind: "parent" }],
    ["Backspace goes up from the header too", "Backspace", {}, { header: 2 }, { kind: "parent" }],
    ["Down", "ArrowDown", {}, {}, row(4)],
    ["Up", "ArrowUp", {}, {}, row(2)],
    ["Down at the last row stays there", "ArrowDown", {}, { active: 9 }, row(9)],
    ["Home", "Home", {}, {}, row(0)],
    ["End", "End", {}, {}, row(9)],
    ["PageDown", "PageDown", {}, {}, row(6)],
    ["PageUp moves a whole page", "PageUp", {}, { active: 8 }, row(5)],
    ["PageUp stops at the first row", "PageUp", {}, { active: 1 }, row(0)],
    ["Shift+Down reaches from the anchor", "ArrowDown", { shift: true }, {}, row(4, "range")],
    ["Ctrl+Down moves only the active row", "ArrowDown", { control: true }, {}, row(4, "kept")],
    [
      "Shift+Down picks one row alone where only one is picked",
      "ArrowDown",
      { shift: true },
      { multiple: false },
      row(4),
    ],
    ["Up from the first row goes to the header", "ArrowUp", {}, { active: 0 }, { kind: "header", column: 0 }],
    ["Up in an empty folder goes to the header", "ArrowUp", {}, { rows: 0, active: 0 }, { kind: "header", column: 0 }],
    ["Shift+Up at the first row stays on the rows", "ArrowUp", { shift: true }, { active: 0 }, row(0, "range")],
    ["Down in an empty folder is left to the page", "ArrowDown", {}, { rows: 0, active: 0 }, null],
    ["Space toggles where several are picked", " ", {}, {}, { kind: "toggle" }],
    ["Space chooses where one is picked", " ", {}, { multiple: false }, { kind: "choose" }],
    ["Enter opens", "Enter", {}, {}, { kind: "open" }],
    ["Escape clears a selection", "Escape", {}, {}, { kind: "clear" }],
    ["Escape without a selection is left to the page", "Escape", {}, { selected: 0 }, null],
    ["Ctrl+A chooses all", "a", { control: true }, {}, { kind: "all" }],
    ["Ctrl+A where one is picked is left to the page", "a", { control: true }, { multiple: false }, null],
    ["a letter finds a name", "b", {}, {}, { kind: "type", character: "b" }],
    ["Alt and a letter is left to the page", "b", { alt: true }, {}, null],
    ["Tab is left to the page", "Tab", {}, {}, null],
    ["header: Right", "ArrowRight", {}, { header: 1 }, { kind: "header", column: 2 }],
    ["header: Right at the last column stays", "ArrowRight", {}, { header: 3 }, { kind: "header", column: 3 }],
    ["header: Left from the last column", "ArrowLeft", {}, { header: 3 }, { kind: "header", column: 2 }],
    ["header: Left at the first column stays", "ArrowLeft", {}, { header: 0 }, { kind: "header", column: 0 }],
    ["header: Home", "Home", {}, { header: 2 }, { kind: "header", column: 0 }],
    ["header: End is the last column", "End", {}, { header: 0 }, { kind: "header", column: 3 }],
    ["header: End with two columns", "End", {}, { header: 0, columns: 2 }, { kind: "header", column: 1 }],
    ["header: Enter sorts", "Enter", {}, { header: 2 }, { kind: "sort", column: 2 }],
    ["header: Space sorts the last column shown", " ", {}, { header: 3, columns: 2 }, { kind: "sort", column: 1 }],
    ["header: Up stays", "ArrowUp", {}, { header: 1 }, { kind: "stay" }],
    ["header: Down goes to the first row", "ArrowDown", {}, { header: 1 }, row(0)],
    ["header: Down in an empty folder stays", "ArrowDown", {}, { header: 1, rows: 0, active: 0 }, { kind: "stay" }],
    ["header: PageDown works on the rows", "PageDown", {}, { header: 1 }, row(6)],
  ])("%s", (_name, key, modifiers, place, want) => {
    expect(gridKeyMove({ key, ...plain, ...modifiers }, { ...at, ...place })).toEqual(want);
  });
});
