/// <reference types="node" />
import { render } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { isolated, Name, visibleText } from "./display";

interface Row {
  why: string;
  name?: string;
  bytes?: string;
  shown: string;
  page?: string;
}

// The table of names and how each is shown that the library's and the desktop program's notice's tests
// read too: the page shows a name by the same rule, and the table says where it keeps a character.
const table = `${process.cwd()}/../src/contract/tests/shown_names.json`;
const rows = (JSON.parse(readFileSync(table, "utf8")) as { names: Row[] }).names;
// A name that is not UTF-8 reaches the page only with U+FFFD in it, as the table's plain rows show.
const texts = rows.flatMap(({ why, name, shown, page }) =>
  name === undefined ? [] : [{ why, name, shown: page ?? shown }],
);

describe("names as the page shows them", () => {
  it("reads the shared table", () => {
    expect(texts.length).toBeGreaterThan(20);
  });

  it.each(texts)("$why", ({ name, shown }) => {
    expect(visibleText(name)).toBe(shown);
    expect(isolated(name)).toBe(`\u2068${shown}\u2069`);
  });

  it("puts a name that stands alone in an isolating element", () => {
    const { container } = render(<Name text={"invoice\u202Efdp.exe"} />);
    expect(container.innerHTML).toBe("<bdi>invoice\\u{202e}fdp.exe</bdi>");
  });
});
