import { describe, expect, it } from "vitest";
import { classifyDrop, dropNoticeFor } from "./classify";

describe("classifyDrop", () => {
  it.each([
    { name: "nothing", paths: [], want: { emails: [], files: [], open: null, skipped: [] } },
    { name: "one archive", paths: ["/d/a.kzqz"], want: { emails: [], files: [], open: "/d/a.kzqz", skipped: [] } },
    {
      name: "two archives: the first opens",
      paths: ["/d/a.zip", "/d/b.kzqz"],
      want: { emails: [], files: [], open: "/d/a.zip", skipped: ["/d/b.kzqz"] },
    },
    {
      name: "archive extensions in any case",
      paths: ["/d/A.ZIP", "/d/b.KzQz"],
      want: { emails: [], files: [], open: "/d/A.ZIP", skipped: ["/d/b.KzQz"] },
    },
    {
      name: "a folder and an archive: the folder is encrypted",
      paths: ["/d/photos", "/d/a.kzqz"],
      want: { emails: [], files: ["/d/photos"], open: null, skipped: ["/d/a.kzqz"] },
    },
    {
      name: "e-mails alone, in any case",
      paths: ["/m/one.EML", "/m/two.eml"],
      want: { emails: ["/m/one.EML", "/m/two.eml"], files: [], open: null, skipped: [] },
    },
    {
      name: "an e-mail with a text file is encrypted",
      paths: ["/m/one.eml", "/m/notes.txt"],
      want: { emails: [], files: ["/m/one.eml", "/m/notes.txt"], open: null, skipped: [] },
    },
    {
      name: "an e-mail with an archive: the e-mail is encrypted, the archive skipped",
      paths: ["/m/one.eml", "/m/a.zip"],
      want: { emails: [], files: ["/m/one.eml"], open: null, skipped: ["/m/a.zip"] },
    },
    {
      name: "names that only contain an extension",
      paths: ["/d/zip", "/d/a.zip.txt", "/d/eml"],
      want: { emails: [], files: ["/d/zip", "/d/a.zip.txt", "/d/eml"], open: null, skipped: [] },
    },
    {
      name: "names that are only an extension: an archive opens, e-mails are read",
      paths: ["/d/.zip"],
      want: { emails: [], files: [], open: "/d/.zip", skipped: [] },
    },
    {
      name: "an e-mail named just .eml",
      paths: ["/m/.eml"],
      want: { emails: ["/m/.eml"], files: [], open: null, skipped: [] },
    },
    {
      name: "order is kept",
      paths: ["/d/c", "/d/x.zip", "/d/a", "/d/y.kzqz", "/d/b"],
      want: { emails: [], files: ["/d/c", "/d/a", "/d/b"], open: null, skipped: ["/d/x.zip", "/d/y.kzqz"] },
    },
  ])("$name", ({ paths, want }) => {
    expect(classifyDrop(paths)).toEqual(want);
  });

  // Each path stands between a first-strong isolate (U+2068) and its end (U+2069), with what it holds
  // that draws nothing or reorders the text written out as its code.
  it.each([
    { paths: ["/d/a.kzqz"], notice: null },
    {
      paths: ["/d/a.zip", "/d/b.kzqz"],
      notice: "Extracting the first archive only. Not extracted: \u2068/d/b.kzqz\u2069. Extract them one at a time.",
    },
    {
      paths: ["/d/a.zip", "/d/b.kzqz", "/d/c.zip"],
      notice:
        "Extracting the first archive only. Not extracted: \u2068/d/b.kzqz\u2069, \u2068/d/c.zip\u2069. Extract them one at a time.",
    },
    {
      paths: ["/d/photos", "/d/a.kzqz"],
      notice: "Archives were not extracted: \u2068/d/a.kzqz\u2069. Drop an archive on its own to extract it.",
    },
    {
      paths: ["/d/a.zip", "/d/photo\u202Egpj.kzqz", "/d/\u05e9\u05dc\u05d5\u05dd.zip"],
      notice:
        "Extracting the first archive only. Not extracted: \u2068/d/photo\\u{202e}gpj.kzqz\u2069, \u2068/d/\u05e9\u05dc\u05d5\u05dd.zip\u2069. Extract them one at a time.",
    },
    { paths: [], notice: null },
  ])("the notice for $paths", ({ paths, notice }) => {
    expect(dropNoticeFor(classifyDrop(paths))).toBe(notice);
  });
});
