import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { visibleText } from "../lib/display";
import { FileBrowser } from "./FileBrowser";
import type { BrowserEntry, BrowserProvider } from "./model";

const tree: Record<string, BrowserEntry[]> = {
  "/home/u": [
    { path: "/home/u/b.txt", name: "b.txt", kind: "file", size: 2000, parent: "/home/u" },
    { path: "/home/u/docs", name: "docs", kind: "folder", parent: "/home/u" },
    { path: "/home/u/a.txt", name: "a.txt", kind: "file", size: 10, parent: "/home/u" },
    { path: "/home/u/c.txt", name: "c.txt", kind: "file", size: 30, parent: "/home/u" },
  ],
  "/home/u/docs": [{ path: "/home/u/docs/x.pdf", name: "x.pdf", kind: "file", size: 1, parent: "/home/u/docs" }],
  "/": [],
};

function provider(overrides: Partial<BrowserProvider> = {}): BrowserProvider {
  return {
    roots: () =>
      Promise.resolve([
        { path: "/home/u", name: "Home", kind: "folder" },
        { path: "/", name: "/", kind: "folder" },
      ]),
    listChildren: (path) => (tree[path] ? Promise.resolve(tree[path]) : Promise.reject("Could not read that folder.")),
    stat: (path) => Promise.resolve({ path, name: path, kind: "file" }),
    ...overrides,
  };
}

const rowNames = () =>
  within(screen.getByRole("grid", { name: "Files" }))
    .getAllByRole("row")
    .slice(1)
    .map((row) => within(row).getAllByRole("gridcell")[0]!.textContent);

describe("FileBrowser", () => {
  it("lists the first root, folders first, and sorts by a header", async () => {
    const user = userEvent.setup();
    render(<FileBrowser provider={provider()} label="Choose files to encrypt" pick="file" multiple />);
    await waitFor(() => expect(rowNames()).toEqual(["docs", "a.txt", "b.txt", "c.txt"]));
    expect(screen.getByRole("status")).toHaveTextContent("4 items");
    expect(screen.getByRole("button", { name: "Up one folder" })).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Size" }));
    expect(rowNames()).toEqual(["docs", "a.txt", "c.txt", "b.txt"]);
    await user.click(screen.getByRole("button", { name: /^Size/ }));
    expect(screen.getByRole("button", { name: "Size ▾" })).toBeInTheDocument();
    expect(rowNames()).toEqual(["docs", "b.txt", "c.txt", "a.txt"]);
  });

  it("selects a range of files with Shift-click but never the folder in it", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<FileBrowser provider={provider()} label="l" pick="file" multiple onChange={onChange} />);
    await waitFor(() => expect(rowNames()).toHaveLength(4));
    const rows = () => within(screen.getByRole("grid")).getAllByRole("row").slice(1);
    await user.click(rows()[3]!);
    await user.keyboard("{Shift>}");
    await user.click(rows()[0]!);
    await user.keyboard("{/Shift}");
    expect(onChange).toHaveBeenLastCalledWith(["/home/u/a.txt", "/home/u/b.txt", "/home/u/c.txt"]);
    expect(screen.getByRole("status")).toHaveTextContent("4 items, 3 selected");
    // The folder is left out of the range but is not disabled: it can still be opened.
    expect(rows()[0]).toHaveAttribute("aria-selected", "false");
    expect(rows()[0]).not.toHaveAttribute("aria-disabled");
    await user.keyboard("{Escape}");
    expect(onChange).toHaveBeenLastCalledWith([]);
  });

  it("reports the current folder as the folder choice at once, and a subfolder once opened", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<FileBrowser provider={provider()} label="Choose a folder" pick="folder" onChange={onChange} />);
    await waitFor(() => expect(onChange).toHaveBeenCalledWith(["/home/u"]));
    await waitFor(() => expect(rowNames()).toHaveLength(4));
    // Only files are disabled when picking folders.
    const disabled = within(screen.getByRole("grid"))
      .getAllByRole("row")
      .slice(1)
      .map((row) => row.getAttribute("aria-disabled"));
    expect(disabled).toEqual([null, "true", "true", "true"]);
    await user.dblClick(within(screen.getByRole("grid")).getByText("docs"));
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(["/home/u/docs"]));
    expect(rowNames()).toEqual(["x.pdf"]);
    expect(screen.getByRole("button", { name: "Up one folder" })).toBeEnabled();
    const trail = screen.getByRole("navigation", { name: "Path" });
    expect(
      within(trail)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Home", "docs"]);
    await user.click(screen.getByRole("button", { name: "Up one folder" }));
    await waitFor(() => expect(onChange).toHaveBeenLastCalledWith(["/home/u"]));
  });

  it("moves with the keyboard and types ahead", async () => {
    const user = userEvent.setup();
    const onChange = vi.fn();
    render(<FileBrowser provider={provider()} label="l" pick="file" onChange={onChange} />);
    await waitFor(() => expect(rowNames()).toHaveLength(4));
    act(() => screen.getByRole("grid").focus());
    await user.keyboard("{ArrowDown}");
    expect(onChange).toHaveBeenLastCalledWith(["/home/u/a.txt"]);
    await user.keyboard("c");
    expect(onChange).toHaveBeenLastCalledWith(["/home/u/c.txt"]);
    await user.keyboard("{Home}");
    expect(onChange).toHaveBeenLastCalledWith([]);
    await user.keyboard("{End}");
    expect(onChange).toHaveBeenLastCalledWith(["/home/u/c.txt"]);
  });

  // The header row's keys stop at both ends: a step past the last column and back lands on the one before
  // it, a step past the first and back on the second.
  it.each([
    [["{ArrowUp}", "{End}", "{ArrowRight}", "{ArrowLeft}"], "Modified"],
    [["{ArrowUp}", "{Home}", "{ArrowLeft}", "{ArrowRight}"], "Size"],
  ])("after %j the keys are on the %s header", async (keys, column) => {
    const user = userEvent.setup();
    render(<FileBrowser provider={provider()} label="l" pick="file" />);
    await waitFor(() => expect(rowNames()).toHaveLength(4));
    const grid = screen.getByRole("grid");
    act(() => grid.focus());
    for (const key of keys) await user.keyboard(key);
    const active = document.getElementById(grid.getAttribute("aria-activedescendant") ?? "");
    expect(active).toHaveAttribute("role", "columnheader");
    expect(active).toHaveTextContent(new RegExp(`^${column}$`));
  });

  it("shows a folder that cannot be read with Try again, and the roots' failure in the status line", async () => {
    const user = userEvent.setup();
    let fail = true;
    const failing = provider({
      listChildren: (path) =>
        fail ? Promise.reject("Could not read that folder.") : Promise.resolve(tree[path] ?? []),
    });
    render(<FileBrowser provider={failing} label="l" pick="file" />);
    const alert = await screen.findByRole("alert");
    expect(alert).toHaveTextContent("The folder could not be read. Try again.");
    // A grid holds rows only: the alert stands beside it, in the listing's box.
    expect(screen.getByRole("grid").contains(alert)).toBe(false);
    expect(screen.getByRole("grid").parentElement!.contains(alert)).toBe(true);
    expect(screen.getByRole("status")).toHaveTextContent("The folder could not be read. Try again.");
    fail = false;
    await user.click(within(alert).getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(rowNames()).toHaveLength(4));
  });

  // A name from the disk reaches every cell it shows in with its invisible characters written out: the
  // name itself, and the type made of its extension.
  it.each([
    ["name", "invoice\u202Efdp.exe", 0, visibleText("invoice\u202Efdp.exe")],
    ["type", "notes.\u202Etxt", 3, `${visibleText("\u202E")}TXT file`],
  ])("writes out the controls of a name in its %s cell", async (_cell, name, column, shown) => {
    const strange = provider({
      roots: () => Promise.resolve([{ path: "/d", name: "d", kind: "folder" }]),
      listChildren: () => Promise.resolve([{ path: `/d/${name}`, name, kind: "file", size: 1, parent: "/d" }]),
    });
    render(<FileBrowser provider={strange} label="l" pick="file" />);
    await waitFor(() => expect(within(screen.getByRole("grid")).getAllByRole("row")).toHaveLength(2));
    const row = within(screen.getByRole("grid")).getAllByRole("row")[1]!;
    const cell = within(row).getAllByRole("gridcell")[column]!;
    expect(cell.textContent).toBe(shown);
    expect(cell.textContent).not.toMatch(/\u202E/);
  });
});
