import { describe, expect, it } from "vitest";
import { cutParts, extensionOf, sortEntries, toBrowserEntry, typeAheadTarget, typeText, type BrowserEntry } from "./model";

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
  const entries = [file("b10.txt", 5, 3), folder("Zeta"), file("b2.txt", 50, 1), folder("alpha"), file("A1.md"), file("c.txt", 5, 2)];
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
    ["report-final-version-2.kzqz", "report-final-versi", "on-2.kzqz"],
    ["report-final-version-2.zip", "report-final-versi", "on-2.zip"],
    ["a-long-name-without-extension", "a-long-name-without-ext", "ension"],
    ["name.with-an-overlong-extension", "name.with-an-overlong-ext", "ension"],
    ["short.txt", "short.txt", ""],
    // A character outside the first plane is one character, never cut in two.
    ["photos-of-the-summer-\u{1F600}.jpg", "photos-of-the-summ", "er-\u{1F600}.jpg"],
  ])("%s keeps %s whole", (name, head, tail) => {
    expect(cutParts(name)).toEqual({ head, tail });
  });
});
