import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { componentsDir, launchBrowser, openPage, startServer } from "./harness.mjs";

let server;
let browser;

before(async () => {
  server = await startServer(componentsDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function withPage(scenario, hash, options, body) {
  const session = await openPage(browser.context, server.origin, scenario, hash, { ready: "none", ...options });
  try {
    await body(session.page, session);
  } finally {
    const problems = await session.finish();
    assert.deepEqual(problems, [], "no console error, policy violation or outside request");
  }
}

const fileEntry = (parent, name, size, modified) => ({
  path: `${parent}/${name}`,
  name,
  kind: "file",
  size,
  modified,
  parent,
});
const folderEntry = (parent, name) => ({
  path: `${parent}/${name}`,
  name,
  kind: "folder",
  size: null,
  modified: null,
  parent,
});

const home = "/home/u";
const scenario = {
  roots: [
    { path: home, name: "Home", kind: "folder", size: null, modified: null, parent: "/home" },
    { path: "/", name: "/", kind: "folder", size: null, modified: null, parent: null },
  ],
  folders: {
    [home]: [
      fileEntry(home, "beta.txt", 5_000, 1_700_000_000_000),
      folderEntry(home, "docs"),
      fileEntry(home, "alpha.txt", 200, 1_700_000_100_000),
      fileEntry(home, "bravo.md", 90_000, 1_700_000_200_000),
      folderEntry(home, "Photos"),
      fileEntry(home, "blue.kzqz", 1_000, 1_700_000_300_000),
    ],
    [`${home}/docs`]: [fileEntry(`${home}/docs`, "x.pdf", 1, 1_700_000_000_000)],
    [`${home}/Photos`]: [],
    "/": [folderEntry("", "home")],
  },
};

const names = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="grid"] [role="row"][aria-rowindex]')]
      .filter((row) => row.getAttribute("aria-rowindex") !== "1")
      .map((row) => row.querySelector('[role="gridcell"]')?.textContent),
  );

describe("the job display in chromium", () => {
  it("shows progress, speed and time left on a controlled clock, then the result", async () => {
    await withPage({}, "#job", { clock: new Date("2026-03-01T10:00:00Z") }, async (page, session) => {
      // From here on the page's time moves only when the test says.
      await page.clock.pauseAt(new Date("2026-03-01T10:01:00Z"));
      await page.getByRole("button", { name: "Start" }).click();
      await page.getByText("Preparing: deriving the key from your passphrase").waitFor();
      const facts = page.locator("p.tabular-nums");
      assert.equal(await facts.textContent(), "0 B so far · Time left: working it out · 0 s elapsed");
      const calls = await session.calls();
      const start = calls.find((call) => call.command === "start_protect");
      assert.deepEqual(start.args.request, { inputs: ["/home/u/a"], format: "default", passphrase: null });
      const channel = start.args.onEvent.__nebbetChannel;
      const send = (event) => page.evaluate(([id, message]) => window.__send(id, message), [channel, event]);
      const progress = (bytes, fraction, current) => ({
        kind: "progress",
        bytes,
        total: 4_000_000,
        fraction,
        filesDone: Math.floor(fraction * 4),
        filesTotal: 4,
        current,
        phase: "working",
      });

      // While the key is derived nothing moves: no speed, and no file named yet.
      const current = page.getByTestId("job-current");
      await send({ ...progress(0, 0, "photo-0001.jpg"), phase: "checking" });
      await page.getByText("0% · 0 B of 4 MB · 0 of 4 files · Time left: working it out · 0 s elapsed").waitFor();
      assert.equal(await current.textContent(), "\u00a0");

      // The first bytes after the key: the file is named, the speed waits for a second report.
      await page.clock.runFor(1_000);
      await send(progress(1_000_000, 0.25, "photo-0001.jpg"));
      await page.getByText("Encrypting files").waitFor();
      assert.equal(
        await facts.textContent(),
        "25% · 1 MB of 4 MB · 1 of 4 files · Time left: working it out · 1 s elapsed",
      );
      assert.equal(await current.textContent(), "Now: \u2068photo-0001.jpg\u2069");

      await page.clock.runFor(1_000);
      await send(progress(2_000_000, 0.5, "photo-0002.jpg"));
      await page
        .getByText("50% · 2 MB of 4 MB · 2 of 4 files · 1 MB/s · Time left: working it out · 2 s elapsed")
        .waitFor();
      assert.equal(
        await page.getByRole("progressbar", { name: "Encrypt progress" }).getAttribute("aria-valuetext"),
        "50%, 2 MB of 4 MB",
      );
      await page.clock.runFor(2_000);
      await page.getByText("50% · 2 MB of 4 MB · 2 of 4 files · 1 MB/s · 2 s left · 4 s elapsed").waitFor();

      await send({
        kind: "done",
        paths: ["/home/u/a.kzqz"],
        bytes: 4_000_000,
        files: 4,
        sha256: "c".repeat(64),
        archiveBytes: 3_900_000,
      });
      await page.getByText("Encrypted").waitFor();
      await page.getByText("4 files, 4 MB, in 4 s").waitFor();
      await page.getByText("Archive 3.9 MB, unpacked 4 MB").waitFor();
      await page.getByRole("button", { name: "Show in folder" }).click();
      await page.waitForFunction(() => window.__calls.some((call) => call.command === "show_in_folder"));
    });
  });

  it("fills the bar to the percentage it writes, at once", async () => {
    await withPage({}, "#job", {}, async (page, session) => {
      await page.getByRole("button", { name: "Start" }).click();
      await page.getByText("Preparing: deriving the key from your passphrase").waitFor();
      const start = (await session.calls()).find((call) => call.command === "start_protect");
      const send = (event) =>
        page.evaluate(([id, message]) => window.__send(id, message), [start.args.onEvent.__nebbetChannel, event]);
      const at = (bytes) => ({
        kind: "progress",
        bytes,
        total: 100,
        fraction: bytes / 100,
        filesDone: null,
        filesTotal: null,
        current: null,
        phase: "working",
      });
      // The fill's share of the track in the very frame the text shows the new percentage.
      const fillWhen = (percent) =>
        page.evaluate(
          (want) =>
            new Promise((resolve) => {
              const until = performance.now() + 3000;
              const look = () => {
                const bar = document.querySelector('[role="progressbar"]');
                const said = bar?.getAttribute("aria-valuetext") ?? "";
                if (performance.now() > until) return resolve(`never said ${want}, said ${said}`);
                if (!said.startsWith(want)) return requestAnimationFrame(look);
                const fill = bar.querySelector('[data-testid="progress-fill"]');
                resolve(fill.getBoundingClientRect().width / fill.parentElement.getBoundingClientRect().width);
              };
              look();
            }),
          percent,
        );
      for (const [bytes, text] of [
        [10, "10%"],
        [29, "29%"],
        [58, "58%"],
        [91, "91%"],
      ]) {
        await send(at(bytes));
        const share = await fillWhen(`${text},`);
        assert.equal(typeof share, "number", share);
        assert.ok(Math.abs(share - bytes / 100) < 0.005, `${text} fills ${share}`);
      }
    });
  });
});

describe("the file browser in chromium", () => {
  it("sorts, keeps folders first, and range-selects only files", async () => {
    await withPage(scenario, "#browse-files", {}, async (page) => {
      const browser = page.getByRole("group", { name: "Choose files to encrypt" });
      await browser.getByRole("status").getByText("6 items").waitFor();
      assert.deepEqual(await names(page), ["docs", "Photos", "alpha.txt", "beta.txt", "blue.kzqz", "bravo.md"]);
      await browser.getByRole("button", { name: "Size", exact: true }).click();
      await browser.getByRole("button", { name: "Size ▴" }).click();
      assert.deepEqual(await names(page), ["Photos", "docs", "bravo.md", "beta.txt", "blue.kzqz", "alpha.txt"]);
      assert.equal(await browser.getByRole("columnheader", { name: "Size ▾" }).getAttribute("aria-sort"), "descending");

      await browser.getByRole("button", { name: "Name", exact: true }).click();
      const grid = browser.getByRole("grid", { name: "Files" });
      await grid.getByText("alpha.txt").click();
      await grid.getByText("docs").click({ modifiers: ["Shift"] });
      await browser.getByRole("status").getByText("6 items, 1 selected").waitFor();
      await grid.getByText("bravo.md").click({ modifiers: ["Shift"] });
      await browser.getByRole("status").getByText("6 items, 4 selected").waitFor();
      await page.getByRole("button", { name: "Use selection" }).click();
      assert.equal(
        await page.getByTestId("used").textContent(),
        ["alpha.txt", "beta.txt", "blue.kzqz", "bravo.md"].map((n) => `${home}/${n}`).join("\n"),
      );
      assert.equal(await browser.count(), 0, "using the selection closes the browser");
    });
  });

  it("types ahead through the names and moves with the keys", async () => {
    await withPage(scenario, "#browse-files", { clock: new Date("2026-03-01T10:00:00Z") }, async (page) => {
      // Keys count as quick or slow by the page's clock, which moves only when the test says.
      await page.clock.pauseAt(new Date("2026-03-01T10:01:00Z"));
      const browser = page.getByRole("group", { name: "Choose files to encrypt" });
      await browser.getByRole("status").getByText("6 items").waitFor();
      const grid = browser.getByRole("grid", { name: "Files" });
      await grid.focus();
      const selected = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('[role="row"][aria-selected="true"]')].map(
            (row) => row.querySelector('[role="gridcell"]')?.textContent,
          ),
        );
      await page.keyboard.press("b");
      assert.deepEqual(await selected(), ["beta.txt"]);
      await page.keyboard.press("b");
      assert.deepEqual(await selected(), ["blue.kzqz"]);
      await page.keyboard.press("b");
      assert.deepEqual(await selected(), ["bravo.md"]);
      await page.keyboard.press("b");
      assert.deepEqual(await selected(), ["beta.txt"], "wraps round");
      await page.clock.runFor(900);
      await page.keyboard.type("br");
      assert.deepEqual(await selected(), ["bravo.md"]);
      await page.keyboard.press("Shift+ArrowUp");
      await page.keyboard.press("Shift+ArrowUp");
      assert.deepEqual(await selected(), ["beta.txt", "blue.kzqz", "bravo.md"]);
      await page.keyboard.press("Control+a");
      assert.equal((await selected()).length, 4);
      await page.keyboard.press("Home");
      assert.deepEqual(await selected(), [], "a folder row is not a file pick");
      await page.keyboard.press("Enter");
      await browser.getByRole("status").getByText("1 item").waitFor();
      assert.deepEqual(await names(page), ["x.pdf"]);
      await page.keyboard.press("Backspace");
      await browser.getByRole("status").getByText("6 items").waitFor();
    });
  });

  it("offers the current folder as the folder pick at once, and a subfolder once opened", async () => {
    await withPage(scenario, "#browse-folder", {}, async (page) => {
      const browser = page.getByRole("group", { name: "Choose a folder" });
      const use = page.getByRole("button", { name: "Use selection" });
      // The tree shows beside a listing that keeps all its columns.
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.getByTestId("fixture").evaluate((element) => {
        element.style.width = "1048px";
      });
      await browser.getByRole("status").getByText("6 items").waitFor();
      assert.equal(await use.isEnabled(), true);
      assert.equal(await browser.getByRole("button", { name: "Up one folder" }).isDisabled(), true);
      assert.equal(await browser.getByRole("row", { name: /alpha\.txt/ }).getAttribute("aria-disabled"), "true");
      await browser.getByRole("tree", { name: "Folders" }).getByRole("treeitem", { name: "Photos" }).click();
      await browser.getByText("This folder is empty.").waitFor();
      const trail = browser.getByRole("navigation", { name: "Path" });
      assert.deepEqual(await trail.getByRole("button").allTextContents(), ["Home", "Photos"]);
      await use.click();
      assert.equal(await page.getByTestId("used").textContent(), `${home}/Photos`);
    });
  });
});
