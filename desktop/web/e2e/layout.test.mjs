// The window as it is laid out in chromium at the sizes it is used at: what scrolls, what stays in view,
// what can be read and reached with the keys, and the contrast of the controls' edges. Screenshots of
// both job pages at three window sizes are kept with the window tests' artefacts.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { componentsDir, launchBrowser, openPage, startServer } from "./harness.mjs";
import { contrastScript } from "./measure.mjs";

let pages;
let components;
let browser;

// CTest names the build's artefact folder; by hand they land beside the built page.
const artefacts =
  process.env.TEST_ARTEFACT_DIR ??
  join(dirname(process.env.PAGE_DIST ?? new URL("../dist", import.meta.url).pathname), "page-screenshots");

before(async () => {
  pages = await startServer();
  components = await startServer(componentsDir);
  browser = await launchBrowser();
  mkdirSync(artefacts, { recursive: true });
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await components?.close();
});

// The component page has no frame to wait for.
async function withPage(server, scenario, hash, body) {
  const session = await openPage(browser.context, server.origin, scenario, hash, {
    ready: server === components ? "none" : "nav",
  });
  try {
    await body(session.page, session);
  } finally {
    const problems = await session.finish();
    assert.deepEqual(problems, [], "no console error, policy violation or outside request");
  }
}

const main = (page) => page.locator("#main-content");
const sizes = [
  [640, 480],
  [960, 720],
  [1280, 1024],
];
const drop = async (page, paths) => {
  await page.waitForFunction(() => window.__calls.some((call) => call.command === "watch_drag_drop"));
  await page.evaluate((p) => {
    const channel = window.__calls.findLast((call) => call.command === "watch_drag_drop").args.onEvent.__nebbetChannel;
    window.__send(channel, { kind: "drop", paths: p });
  }, paths);
};

// Scrolls everything that can scroll as far as it goes, then reports what moved.
const scrollEverything = (page) =>
  page.evaluate(() => {
    const content = document.getElementById("main-content");
    content.scrollTop = content.scrollHeight;
    window.scrollTo(0, 1e6);
    const nav = document.querySelector('nav[aria-label="Main"]');
    return {
      documentOverflow: document.scrollingElement.scrollHeight - document.scrollingElement.clientHeight,
      windowScrolled: window.scrollY,
      navTop: nav.getBoundingClientRect().top,
      contentScrolled: content.scrollTop,
    };
  });

describe("the frame in chromium", () => {
  const cases = [
    { size: [960, 720], hash: "#protect", browse: "Browse files here" },
    { size: [960, 720], hash: "#unlock", browse: "Browse for the archive here" },
    { size: [640, 480], hash: "#protect", browse: null },
    { size: [640, 480], hash: "#unlock", browse: null },
    { size: [640, 480], hash: "#protect", browse: "Browse folders here" },
    { size: [640, 480], hash: "#protect", browse: null, choose: "Type my own" },
    { size: [640, 480], hash: "#notices", browse: null },
  ];
  for (const { size, hash, browse, choose = null } of cases) {
    const extra = browse ? " with the browser open" : choose ? ` with ${choose}` : "";
    it(`scrolls only the content column at ${size.join("x")} on ${hash}${extra}`, async () => {
      await withPage(pages, {}, hash, async (page) => {
        await page.setViewportSize({ width: size[0], height: size[1] });
        if (browse !== null) {
          await main(page).getByRole("button", { name: browse }).click();
          await main(page).getByRole("grid", { name: "Files" }).getByRole("row").nth(1).waitFor();
        }
        if (choose !== null) await main(page).getByText(choose, { exact: true }).click();
        const moved = await scrollEverything(page);
        assert.equal(moved.documentOverflow, 0, "the document has nothing to scroll");
        assert.equal(moved.windowScrolled, 0);
        assert.equal(moved.navTop, 0, "the side navigation stays in place");
        if (size[1] === 480 && hash !== "#notices") assert.ok(moved.contentScrolled > 0, "the content column scrolls");
      });
    });
  }

  it("shows each page's main action without scrolling at 960x720 at first start", async () => {
    for (const [hash, action] of [
      ["#protect", "Encrypt"],
      ["#unlock", "Extract"],
    ]) {
      await withPage(pages, {}, hash, async (page) => {
        const button = main(page).getByRole("button", { name: action, exact: true });
        await button.waitFor();
        const [box, view] = await Promise.all([button.boundingBox(), main(page).boundingBox()]);
        const [end, edge] = [box.y + box.height, view.y + view.height];
        assert.ok(end <= edge, `${action} ends at ${end}, the view at ${edge}`);
      });
    }
  });

  it("starts another page at its top and keeps the drop notice inside the column until dismissed", async () => {
    await withPage(pages, {}, "#protect", async (page) => {
      const long = `/home/u/${"holiday_photos_".repeat(8)}final.kzqz`;
      await drop(page, ["/home/u/a.zip", long]);
      const notice = main(page).getByRole("alert").filter({ hasText: "Extracting the first archive only." });
      await notice.waitFor();
      await page.waitForFunction(() => window.location.hash === "#unlock");
      for (const [width, height] of [
        [960, 720],
        [640, 480],
      ]) {
        await page.setViewportSize({ width, height });
        const column = await main(page).locator("header", { hasText: "Extract" }).boundingBox();
        const box = await notice.boundingBox();
        const inside = box.x >= column.x - 0.5 && box.x + box.width <= column.x + column.width + 0.5;
        assert.ok(inside, `in the column at ${width}`);
        assert.ok(
          await main(page).evaluate((element) => element.scrollWidth <= element.clientWidth),
          `nothing is wider than the column at ${width}`,
        );
      }

      await main(page).evaluate((element) => {
        element.scrollTop = element.scrollHeight;
      });
      await page.getByRole("navigation", { name: "Main" }).getByRole("link", { name: "Encrypt" }).click();
      await page.waitForFunction(() => window.location.hash === "#protect");
      assert.equal(await main(page).evaluate((element) => element.scrollTop), 0);
      await main(page).locator("h1", { hasText: "Encrypt" }).waitFor();
      const heading = await main(page).locator("h1", { hasText: "Encrypt" }).boundingBox();
      assert.ok(heading.y >= (await main(page).boundingBox()).y, "the heading is in view");

      await notice.getByRole("button", { name: "Dismiss" }).click();
      assert.equal(await notice.count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement?.id), "main-content");
    });
  });

  it("leaves the content most of the width at 400% zoom", async () => {
    // 1280x1024 at 400% is 320x256 CSS pixels.
    await withPage(pages, {}, "#protect", async (page) => {
      await page.setViewportSize({ width: 320, height: 256 });
      const nav = page.getByRole("navigation", { name: "Main" });
      for (const name of ["Encrypt", "Extract", "Notices"]) await nav.getByRole("link", { name }).waitFor();
      const content = await main(page).boundingBox();
      assert.ok(content.width >= 240, `the content is ${content.width} px wide`);
      assert.equal(await nav.getByRole("link", { name: "Extract" }).getAttribute("title"), "Extract");
      const moved = await scrollEverything(page);
      assert.equal(moved.documentOverflow, 0);
    });
  });

  it("has no empty paragraph on the Notices page", async () => {
    await withPage(pages, {}, "#notices", async (page) => {
      const section = main(page).locator('section[aria-labelledby="notice-encryption"]');
      await section.locator("p").first().waitFor();
      const gaps = await section.evaluate((element) => {
        const children = [...element.children];
        return children
          .slice(1)
          .map((child, index) => child.getBoundingClientRect().top - children[index].getBoundingClientRect().bottom);
      });
      assert.equal(new Set(gaps.map(Math.round)).size, 1, `even gaps: ${gaps}`);
      assert.equal(await section.locator("p:empty").count(), 0);
    });
  });
});

describe("contrast in chromium", () => {
  for (const scheme of ["light", "dark"]) {
    it(`draws the edges of text boxes, check boxes, radio circles and option boxes at 3:1 in ${scheme}`, async () => {
      await withPage(pages, {}, "#unlock", async (page) => {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
        await page.evaluate(contrastScript);
        await main(page).locator("#open-passphrase").waitFor();
        const edges = await page.evaluate(() => {
          const visible = (element) => element.closest("[hidden]") === null;
          const options = [...document.querySelectorAll("#main-content label")].filter(
            (label) =>
              visible(label) && label.querySelector('input[type="radio"]') && !label.hasAttribute("data-selected"),
          );
          const checkbox = [...document.querySelectorAll("#main-content label")].find(
            (label) => visible(label) && label.querySelector('input[type="checkbox"]'),
          );
          const found = {
            "text box": document.querySelector("#open-passphrase"),
            "fingerprint box": document.querySelector("#open-fingerprint"),
            "check box": checkbox.querySelector("span"),
            "option box": options[0],
            "radio circle": options[0].querySelector("span"),
          };
          return Object.fromEntries(
            Object.entries(found).map(([name, element]) => [name, window.__edgeContrast(element)]),
          );
        });
        for (const [name, ratio] of Object.entries(edges)) {
          assert.ok(ratio >= 3, `${name}: ${ratio.toFixed(2)}:1 in ${scheme}`);
        }
      });
    });
  }

  it("draws the generated passphrase's box at 3:1 and the palette's placeholder at 4.5:1 in light", async () => {
    const started = { launch: { action: "protect", paths: ["/home/u/a"], classic: false } };
    await withPage(pages, started, "#protect", async (page) => {
      await page.emulateMedia({ colorScheme: "light", reducedMotion: "reduce" });
      await page.evaluate(contrastScript);
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      const box = main(page).getByLabel("Passphrase, shown once");
      await box.waitFor();
      assert.ok((await box.evaluate((element) => window.__edgeContrast(element))) >= 3);

      await page.keyboard.press("Control+k");
      const search = page.getByRole("searchbox", { name: "Search commands" });
      await search.waitFor();
      const ratio = await search.evaluate((element) =>
        window.__contrast(getComputedStyle(element, "::placeholder").color, window.__behind(element)),
      );
      assert.ok(ratio >= 4.5, `placeholder: ${ratio.toFixed(2)}:1`);
    });
  });
});

describe("the generated passphrase in chromium", () => {
  it("shows every word at 640 px, at least two rows and no inner scroll", async () => {
    const words = ["handiwork", "drop-down", "unplanned", "stagnancy", "reimburse", "t-shirt", "obstinacy"];
    const scenario = {
      launch: { action: "protect", paths: ["/home/u/a"], classic: false },
      replies: { start_protect: { value: { job: 1, output: "/home/u/a.kzqz", passphrase: words.join("-") } } },
    };
    for (const width of [640, 960]) {
      await withPage(pages, scenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height: 480 });
        await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
        const box = main(page).getByLabel("Passphrase, shown once");
        await box.waitFor();
        const shape = await box.evaluate((element) => {
          const style = getComputedStyle(element);
          return {
            scrollHeight: element.scrollHeight,
            clientHeight: element.clientHeight,
            scrollWidth: element.scrollWidth,
            clientWidth: element.clientWidth,
            line: parseFloat(style.lineHeight),
            wordBreak: style.wordBreak,
          };
        });
        assert.ok(shape.scrollHeight <= shape.clientHeight, `no inner scroll at ${width}: ${JSON.stringify(shape)}`);
        assert.ok(shape.scrollWidth <= shape.clientWidth);
        assert.ok(shape.clientHeight >= 2 * shape.line, "two rows at least");
        // Lines break only where the passphrase has a hyphen, and the hyphen stays at the line's end; the
        // box holds the passphrase exactly as it is.
        assert.equal(shape.wordBreak, "normal");
        assert.equal(await box.inputValue(), words.join("-"));
      });
    }
  });
});

describe("the Copy button beside or under the generated passphrase in chromium", () => {
  // 640x480 at 200% is 320x240.
  for (const [width, height, place] of [
    [960, 720, "beside"],
    [640, 480, "under"],
    [320, 240, "under"],
  ]) {
    it(`puts it ${place} the box at ${width}x${height}`, async () => {
      const scenario = {
        launch: { action: "protect", paths: ["/home/u/a"], classic: false },
        replies: {
          start_protect: {
            value: {
              job: 1,
              output: "/home/u/a.kzqz",
              passphrase: "handiwork-unplanned-stagnancy-reimburse-obstinacy-t-shirt-canopy",
            },
          },
        },
      };
      await withPage(pages, scenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
        const box = main(page).getByLabel("Passphrase, shown once");
        await box.waitFor();
        const copy = main(page).getByRole("button", { name: "Copy passphrase" });
        const [field, button, label] = await Promise.all([
          box.boundingBox(),
          copy.boundingBox(),
          main(page)
            .getByText("Passphrase, shown once", { exact: true })
            .evaluate((element) => {
              const row = element.parentElement.getBoundingClientRect();
              return { x: row.x, width: row.width };
            }),
        ]);
        if (place === "beside") {
          assert.ok(
            button.x >= field.x + field.width,
            `the button starts after the box: ${JSON.stringify({ field, button })}`,
          );
          assert.ok(Math.abs(button.y - field.y) < 1, "on the box's first line");
        } else {
          assert.ok(
            button.y >= field.y + field.height,
            `the button is under the box: ${JSON.stringify({ field, button })}`,
          );
          assert.ok(Math.abs(field.width - label.width) < 1, `the box takes the row: ${field.width} of ${label.width}`);
        }
        // Beside the button, the box keeps room for a few words a line (16rem).
        assert.ok(field.width >= Math.min(256, label.width) - 1, `the box is ${field.width} px wide`);
      });
    });
  }
});

// The browser and the job panel on their own, at the widths they get.
const file = (parent, name) => ({
  path: `${parent}/${name}`,
  name,
  kind: "file",
  size: 5_000,
  modified: 1_700_000_000_000,
  parent,
});
const folder = (parent, name) => ({
  path: `${parent}/${name}`,
  name,
  kind: "folder",
  size: null,
  modified: null,
  parent,
});
const home = "/home/u";
const longName = "the-annual-report-of-the-committee-for-long-file-names-2025-final-version.kzqz";
const many = Array.from({ length: 300 }, (_, i) => file(`${home}/many`, `file-${String(i).padStart(3, "0")}.txt`));
const browserScenario = {
  roots: [
    { path: home, name: "Home", kind: "folder", size: null, modified: null, parent: "/home" },
    { path: "/", name: "/", kind: "folder", size: null, modified: null, parent: null },
  ],
  folders: {
    [home]: [
      file(home, "photos.kzqz"),
      file(home, "damaged.kzqz"),
      file(home, longName),
      folder(home, "a folder with a rather long name for the tree"),
      folder(home, "many"),
    ],
    [`${home}/a folder with a rather long name for the tree`]: [],
    [`${home}/many`]: many,
    "/": [{ path: "/tmp", name: "tmp", kind: "folder", size: null, modified: null, parent: "/" }],
    "/tmp": [file("/tmp", "x.txt")],
  },
};

const setFixtureWidth = (page, width) =>
  // The fixture pads the panel by 24 px on each side.
  page.getByTestId("fixture").evaluate((element, w) => {
    element.style.width = `${w + 48}px`;
  }, width);

describe("the file browser's layout in chromium", () => {
  for (const width of [400, 630, 1000]) {
    it(`shows names in full, or cut with a tooltip, in a panel ${width} px wide`, async () => {
      await withPage(components, browserScenario, "#browse-files", async (page) => {
        await setFixtureWidth(page, width);
        const panel = page.getByRole("group", { name: "Choose files to encrypt" });
        await panel.getByRole("status").getByText("5 items").waitFor();
        assert.equal(Math.round((await panel.boundingBox()).width), width);
        await page.waitForTimeout(100);
        const grid = panel.getByRole("grid", { name: "Files" });
        const headers = await grid.getByRole("columnheader").evaluateAll((cells) =>
          cells.map((cell) => {
            const button = cell.querySelector("button");
            return { text: cell.textContent, cut: button.scrollWidth > button.clientWidth };
          }),
        );
        assert.equal(headers[0].text, "Name ▴");
        assert.deepEqual(
          headers.filter((header) => header.cut),
          [],
          "no header is cut",
        );

        const listed = grid.locator(
          '[role="row"] [role="gridcell"]:first-child bdi, [role="row"] [role="gridcell"].truncate',
        );
        assert.equal(await listed.count(), 5 * (await grid.getByRole("columnheader").count()));
        for (const locator of [listed, panel.locator('[role="treeitem"] span.truncate')]) {
          for (const name of await locator.all()) {
            const text = await name.textContent();
            // A name cut in the middle is cut where its first part gives way.
            const cut = (element) => [element, ...element.children].some((box) => box.scrollWidth > box.clientWidth);
            if (!(await name.evaluate(cut))) continue;
            await name.hover();
            assert.equal(await name.getAttribute("title"), `\u2068${text}\u2069`, `${text} is cut without a tooltip`);
          }
        }
        for (const text of ["photos.kzqz", "damaged.kzqz"]) {
          const name = grid.getByText(text, { exact: true });
          const whole = await name.evaluate((element) => element.scrollWidth <= element.clientWidth);
          assert.ok(whole, `${text} reads in full`);
        }
      });
    });
  }

  it("reaches the other roots from the trail when the tree is hidden, and never reads / / tmp", async () => {
    await withPage(components, browserScenario, "#browse-folder", async (page) => {
      await setFixtureWidth(page, 400);
      const panel = page.getByRole("group", { name: "Choose a folder" });
      await panel.getByRole("status").getByText("5 items").waitFor();
      await page.waitForFunction(() => document.querySelector('[role="tree"]') === null);
      const trail = panel.getByRole("navigation", { name: "Path" });
      await trail.getByRole("button", { name: "Root" }).click();
      await page.getByRole("menu", { name: "Root" }).getByRole("menuitem", { name: "/" }).click();
      await panel.getByRole("status").getByText("1 item").waitFor();
      await panel.getByRole("grid").getByText("tmp").dblclick();
      await panel.getByRole("status").getByText("1 item").waitFor();
      await trail.getByRole("button", { name: "tmp" }).waitFor();
      const text = (await trail.innerText()).replace(/\s+/g, " ");
      assert.doesNotMatch(text, /\/ \/ tmp/);
      assert.match(text, /\/ › tmp/);
    });
  });

  it("keeps the active row drawn while the listing scrolls away from it", async () => {
    await withPage(components, browserScenario, "#browse-files", async (page) => {
      const panel = page.getByRole("group", { name: "Choose files to encrypt" });
      await panel.getByRole("status").getByText("5 items").waitFor();
      const grid = panel.getByRole("grid", { name: "Files" });
      await grid.getByText("many", { exact: true }).dblclick();
      await panel.getByRole("status").getByText("300 items").waitFor();
      await grid.getByText("file-001.txt").click();
      await grid.hover();
      for (let i = 0; i < 12; i++) await page.mouse.wheel(0, 1000);
      await page.waitForFunction(() => document.querySelector('[role="grid"]').scrollTop > 5000);
      await grid.getByText("file-299.txt").waitFor();
      const named = await grid.evaluate((element) => {
        const id = element.getAttribute("aria-activedescendant");
        return id === null ? "none" : (document.getElementById(id)?.textContent ?? "missing");
      });
      assert.match(named, /file-001\.txt/);
    });
  });

  it("reaches the column headers with the keys and sorts with them", async () => {
    await withPage(components, browserScenario, "#browse-files", async (page) => {
      const panel = page.getByRole("group", { name: "Choose files to encrypt" });
      await panel.getByRole("status").getByText("5 items").waitFor();
      const grid = panel.getByRole("grid", { name: "Files" });
      const active = () =>
        grid.evaluate((element) => document.getElementById(element.getAttribute("aria-activedescendant"))?.textContent);
      const sortOf = (name) =>
        grid.getByRole("columnheader", { name: new RegExp(`^${name}`) }).getAttribute("aria-sort");
      const names = () =>
        grid.evaluate((element) =>
          [...element.querySelectorAll('[role="row"][aria-rowindex]')]
            .filter((row) => row.getAttribute("aria-rowindex") !== "1")
            .sort((a, b) => Number(a.getAttribute("aria-rowindex")) - Number(b.getAttribute("aria-rowindex")))
            .map((row) => row.querySelector('[role="gridcell"]').textContent),
        );
      await grid.focus();
      await page.keyboard.press("ArrowUp");
      assert.equal(await active(), "Name ▴");
      await page.keyboard.press("Enter");
      assert.equal(await sortOf("Name"), "descending");
      const longFolder = "a folder with a rather long name for the tree";
      assert.deepEqual(await names(), ["many", longFolder, longName, "photos.kzqz", "damaged.kzqz"]);
      await page.keyboard.press("ArrowRight");
      assert.equal(await active(), "Size");
      await page.keyboard.press(" ");
      assert.equal(await sortOf("Size"), "ascending");
      assert.equal(await sortOf("Name"), "none");
      assert.deepEqual(await names(), [longFolder, "many", "damaged.kzqz", "photos.kzqz", longName]);
      await page.keyboard.press("ArrowDown");
      assert.match(await active(), /^a folder with/);
    });
  });
});

describe("the job panel's text in chromium", () => {
  it("breaks only the long path, never a word", async () => {
    await withPage(components, {}, "#job", async (page, session) => {
      await page.getByTestId("fixture").evaluate((element) => {
        element.style.width = "320px";
      });
      await page.getByRole("button", { name: "Start" }).click();
      await page.waitForFunction(() => window.__calls.some((call) => call.command === "start_protect"));
      const start = (await session.calls()).find((call) => call.command === "start_protect");
      const channel = start.args.onEvent.__nebbetChannel;
      const path = `/home/u/${"verylongfoldername".repeat(6)}/archive.kzqz`;
      const message = `The authentication of ${path} failed: the authentication tag did not match its chunk.`;
      const failed = { kind: "failed", failure: { kind: "other", message } };
      await page.evaluate(([id, event]) => window.__send(id, event), [channel, failed]);
      const paragraph = page.getByText(message);
      await paragraph.waitFor();
      const split = await paragraph.evaluate((element, long) => {
        const text = element.firstChild;
        const [pathFrom, pathTo] = [text.data.indexOf(long), text.data.indexOf(long) + long.length];
        const words = [];
        for (const match of text.data.matchAll(/[A-Za-z]+/g)) {
          if (match.index >= pathFrom && match.index < pathTo) continue;
          const range = document.createRange();
          range.setStart(text, match.index);
          range.setEnd(text, match.index + match[0].length);
          // A word drawn on two lines has a box on each.
          if (range.getClientRects().length > 1) words.push(match[0]);
        }
        return { words, overflow: element.scrollWidth - element.clientWidth };
      }, path);
      assert.deepEqual(split.words, [], "no word is split");
      assert.equal(split.overflow, 0, "the path wraps inside the panel");
    });
  });
});

describe("screenshots of both pages", () => {
  it("keeps Encrypt and Extract at 640x480, 960x720 and 1280x1024", async () => {
    for (const [width, height] of sizes) {
      await withPage(pages, {}, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await drop(page, ["/home/u/photos", "/home/u/report.pdf"]);
        await main(page).getByRole("list", { name: "Files and folders" }).waitFor();
        await page.screenshot({ path: join(artefacts, `page-encrypt-${width}x${height}.png`) });
        await drop(page, ["/home/u/letters.kzqz"]);
        await page.waitForFunction(() => window.location.hash === "#unlock");
        await main(page).getByRole("list", { name: "Archive" }).waitFor();
        await main(page).locator("#open-passphrase").waitFor();
        await page.screenshot({ path: join(artefacts, `page-extract-${width}x${height}.png`) });
      });
    }
  });
});

// Whether every character of `text` inside the element is drawn inside each box that clips it, up to and
// including `within` (an ancestor of the element).
const drawnWhole = (locator, text, withinSelector) =>
  locator.evaluate(
    (element, [wanted, selector]) => {
      const limit = element.closest(selector);
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      const nodes = [];
      while (walker.nextNode()) nodes.push(walker.currentNode);
      const whole = nodes.map((node) => node.data).join("");
      let at = whole.lastIndexOf(wanted);
      if (at < 0) return `no "${wanted}" in "${whole}"`;
      for (const node of nodes) {
        const [from, to] = [Math.max(at, 0), Math.min(at + wanted.length, node.data.length)];
        if (from < to) {
          const range = document.createRange();
          range.setStart(node, from);
          range.setEnd(node, to);
          for (const rect of range.getClientRects()) {
            for (let box = node.parentElement; box !== null; box = box.parentElement) {
              const style = getComputedStyle(box);
              if (box === limit || style.overflowX !== "visible" || style.overflowY !== "visible") {
                const edge = box.getBoundingClientRect();
                const inside =
                  rect.left >= edge.left - 0.5 &&
                  rect.right <= edge.right + 0.5 &&
                  rect.top >= edge.top - 0.5 &&
                  rect.bottom <= edge.bottom + 0.5;
                if (!inside) return `"${node.data.slice(from, to)}" is drawn outside ${box.tagName} ${box.className}`;
              }
              if (box === limit) break;
            }
          }
        }
        at -= node.data.length;
      }
      return "whole";
    },
    [text, withinSelector],
  );

describe("the file browser in the window", () => {
  for (const [width, height] of [
    [960, 720],
    [1280, 1024],
    [1920, 1080],
  ]) {
    it(`shows all four columns, sortable, at ${width}x${height}`, async () => {
      await withPage(pages, {}, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        await grid.getByRole("row", { name: /a\.txt/ }).waitFor();
        await page.waitForTimeout(100);
        const headers = grid.getByRole("columnheader");
        assert.deepEqual(await headers.allTextContents(), ["Name ▴", "Size", "Modified", "Type"]);
        await grid.getByRole("button", { name: "Modified" }).click();
        assert.equal(
          await grid.getByRole("columnheader", { name: /^Modified/ }).getAttribute("aria-sort"),
          "ascending",
        );
        await grid.getByRole("button", { name: "Type" }).click();
        assert.equal(await grid.getByRole("columnheader", { name: /^Type/ }).getAttribute("aria-sort"), "ascending");
        const cells = grid.getByRole("row", { name: /a\.txt/ }).getByRole("gridcell");
        for (const cell of await cells.all()) {
          const text = await cell.textContent();
          assert.equal(await drawnWhole(cell, text, '[role="gridcell"]'), "whole", `${text} at ${width}x${height}`);
        }
      });
    });
  }

  const deep = ["Projects 2025", "Clients and partners", "Correspondence", "Invoices sent in March"];
  const deepScenario = {
    roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
    folders: Object.fromEntries(
      deep
        .map((name, level) => {
          const at = [home, ...deep.slice(0, level)].join("/");
          return [at, [folder(at, name), file(at, "notes.txt")]];
        })
        .concat([[[home, ...deep].join("/"), [file([home, ...deep].join("/"), "report.pdf")]]]),
    ),
  };
  for (const [width, height] of [
    [640, 480],
    [960, 720],
  ]) {
    it(`keeps the current folder in view on the trail four folders deep at ${width}x${height}`, async () => {
      await withPage(pages, deepScenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        for (const name of deep) await grid.getByRole("row", { name: new RegExp(`^${name}`) }).dblclick();
        await grid.getByRole("row", { name: /report\.pdf/ }).waitFor();
        const trail = main(page).getByRole("navigation", { name: "Path" });
        const current = trail.locator('[aria-current="location"]');
        assert.equal(await current.textContent(), deep[3]);
        assert.equal(await drawnWhole(current, deep[3], 'nav[aria-label="Path"]'), "whole");
      });
    });
  }

  // A current folder whose name is longer than the trail's bar: it gives way at its start, with an ellipsis
  // there, and says itself whole in its tooltip; with the tree hidden, after the menu of the roots.
  const longFolder = "Scanned letters from the insurance company about the flood of 2024 (2)";
  for (const [width, height] of [
    [960, 720],
    [640, 480],
  ]) {
    it(`cuts a long current folder on the trail at its start at ${width}x${height}`, async () => {
      const scenario = {
        roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
        folders: {
          [home]: [folder(home, longFolder)],
          [`${home}/${longFolder}`]: [file(`${home}/${longFolder}`, "a.txt")],
        },
      };
      await withPage(pages, scenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        await grid.getByRole("row", { name: /^Scanned letters/ }).dblclick();
        await grid.getByRole("row", { name: /a\.txt/ }).waitFor();
        const trail = main(page).getByRole("navigation", { name: "Path" });
        const current = trail.locator('[aria-current="location"]');
        assert.equal(await current.textContent(), longFolder);
        const shape = await current.evaluate((element) => {
          const style = getComputedStyle(element);
          const [box, bar] = [element.getBoundingClientRect(), element.closest("nav").getBoundingClientRect()];
          return {
            cut: element.scrollWidth > element.clientWidth,
            ellipsis: style.textOverflow,
            // The side where the name overflows its box: the end edge, left in a right-to-left box.
            cutSide: style.direction === "rtl" ? "start of the name" : "end of the name",
            inBar: box.left >= bar.left - 0.5 && box.right <= bar.right + 0.5,
          };
        });
        assert.deepEqual(shape, { cut: true, ellipsis: "ellipsis", cutSide: "start of the name", inBar: true });
        assert.equal(await drawnWhole(current, longFolder.slice(-12), 'nav[aria-label="Path"]'), "whole");
        assert.notEqual(await drawnWhole(current, longFolder.slice(0, 12), 'nav[aria-label="Path"]'), "whole");
        await current.hover();
        assert.equal(await current.getAttribute("title"), `\u2068${longFolder}\u2069`);
      });
    });
  }

  // The long name between two short ones, and last of twelve, where the keys reach it at the listing's
  // bottom edge.
  const long = "the-annual-report-of-the-committee-for-long-file-names-2025-final-version.kzqz";
  for (const [others, keys, back] of [
    [["a.txt", "b.txt"], ["ArrowDown", "ArrowDown"], "ArrowUp"],
    [Array.from({ length: 11 }, (_, i) => `a-${i}.txt`), ["End"], "Home"],
  ]) {
    it(`shows the focused row's whole name at 640x480 at 200% zoom, ${others.length + 1} rows`, async () => {
      const scenario = {
        roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
        folders: { [home]: [...others.map((name) => file(home, name)), file(home, long)] },
      };
      await withPage(pages, scenario, "#protect", async (page) => {
        // Twice the zoom is half the room in CSS pixels.
        await page.setViewportSize({ width: 320, height: 240 });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        const row = grid.getByRole("row", { name: new RegExp(long.replaceAll(".", "\\.")) });
        await row.waitFor();
        const name = row.getByRole("gridcell").first();
        assert.notEqual(await drawnWhole(name, long, '[role="grid"]'), "whole", "cut while it is not focused");
        await grid.focus();
        for (const key of keys) await page.keyboard.press(key);
        assert.equal(await row.getAttribute("aria-selected"), "true");
        assert.equal(await drawnWhole(name, long, '[role="grid"]'), "whole");
        // What it covers comes back when the keys move on.
        await page.keyboard.press(back);
        assert.notEqual(await drawnWhole(name, long, '[role="grid"]'), "whole");
      });
    });
  }

  it("cuts long names in the middle, so that names differing at the end still differ", async () => {
    const stem = "report-final-version-of-the-committee-for-long-file-names-2";
    const scenario = {
      roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
      folders: { [home]: [file(home, `${stem}.kzqz`), file(home, `${stem}.zip`)] },
    };
    await withPage(pages, scenario, "#protect", async (page) => {
      await page.setViewportSize({ width: 640, height: 480 });
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      const grid = main(page).getByRole("grid", { name: "Files" });
      for (const extension of [".kzqz", ".zip"]) {
        const name = grid
          .getByRole("row", { name: new RegExp(`^${stem}\\${extension}`) })
          .getByRole("gridcell")
          .first();
        await name.waitFor();
        assert.notEqual(await drawnWhole(name, stem, '[role="gridcell"]'), "whole", "the name is cut");
        assert.equal(await drawnWhole(name, `-2${extension}`, '[role="gridcell"]'), "whole");
        assert.equal(await drawnWhole(name, "report-fin", '[role="gridcell"]'), "whole");
      }
    });
  });

  // Where each cell of a row is drawn against the header of its column, and how tall the row is against
  // a row that is not chosen. A name cell that takes the whole row's width is told apart.
  const rowShape = (row) =>
    row.evaluate((element) => {
      const grid = element.closest('[role="grid"]');
      const headers = [...grid.querySelectorAll('[role="columnheader"]')].map((cell) => cell.getBoundingClientRect());
      const box = element.getBoundingClientRect();
      const within = (at, left, right) => at.left >= left - 0.5 && at.right <= right + 0.5 && at.top >= box.top - 0.5;
      const outside = [...element.querySelectorAll('[role="gridcell"]')]
        .map((cell, column) => {
          const [at, under] = [cell.getBoundingClientRect(), headers[column]];
          if (within(at, under.left, under.right)) return null;
          if (column === 0 && within(at, box.left, box.right)) return "the name takes the row";
          return `cell ${column + 1} at ${at.left}-${at.right}, its header at ${under.left}-${under.right}`;
        })
        .filter((problem) => problem !== null);
      const others = [...grid.querySelectorAll('[role="row"]')].filter(
        (other) => other.getAttribute("aria-selected") === "false",
      );
      return { outside, height: box.height, otherHeight: others[0].getBoundingClientRect().height };
    });

  for (const [width, height] of [
    [960, 720],
    [640, 480],
    [320, 240],
  ]) {
    it(`grows the focused row only for a name that is cut, each cell under its header, at ${width}x${height}`, async () => {
      const scenario = {
        roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
        folders: { [home]: [file(home, "a.txt"), file(home, "b.txt"), file(home, long)] },
      };
      await withPage(pages, scenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        const short = grid.getByRole("row", { name: /^a\.txt/ });
        const longRow = grid.getByRole("row", { name: new RegExp(`^${long.replaceAll(".", "\\.")}`) });
        await longRow.waitFor();
        await grid.focus();
        assert.equal(await short.getAttribute("aria-selected"), "false");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowUp");
        assert.equal(await short.getAttribute("aria-selected"), "true");
        const shortShape = await rowShape(short);
        assert.deepEqual(shortShape.outside, [], "a short name's row");
        assert.ok(
          Math.abs(shortShape.height - shortShape.otherHeight) < 0.5,
          `a short name's row: ${JSON.stringify(shortShape)}`,
        );
        await page.keyboard.press("End");
        assert.equal(await longRow.getAttribute("aria-selected"), "true");
        const longShape = await rowShape(longRow);
        assert.deepEqual(longShape.outside, ["the name takes the row"], "a long name's row");
        assert.ok(longShape.height > longShape.otherHeight, `a long name's row grows: ${JSON.stringify(longShape)}`);
        const name = longRow.getByRole("gridcell").first();
        assert.equal(await drawnWhole(name, long, '[role="grid"]'), "whole");
      });
    });
  }

  // The listing cuts what it shows: a name long only once its invisible characters are written out keeps
  // its extension, and a cut always shows, the start of the name with its ellipsis.
  for (const [width, height] of [
    [640, 480],
    [320, 240],
  ]) {
    it(`shows where a name is cut and keeps its extension at ${width}x${height}`, async () => {
      const names = [
        "report-final-version-2.kzqz",
        "report-final-version-2.zip",
        "bell\u0007\u0007.txt",
        "\uFEFFbom.txt",
      ];
      const scenario = {
        roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
        folders: { [home]: names.map((name) => file(home, name)) },
      };
      await withPage(pages, scenario, "#protect", async (page) => {
        await page.setViewportSize({ width, height });
        await main(page).getByRole("button", { name: "Browse files here" }).click();
        const grid = main(page).getByRole("grid", { name: "Files" });
        await grid.getByRole("row").nth(names.length).waitFor();
        for (const row of await grid.getByRole("row").all()) {
          if ((await row.getAttribute("aria-rowindex")) === "1") continue;
          const cell = row.getByRole("gridcell").first();
          const shown = await cell.getAttribute("aria-label");
          const extension = shown.slice(shown.lastIndexOf("."));
          assert.equal(await drawnWhole(cell, extension, '[role="gridcell"]'), "whole", `the end of ${shown}`);
          const start = await cell
            .locator("bdi > span")
            .first()
            .evaluate((head) => {
              if (head.scrollWidth <= head.clientWidth) return "whole";
              // Room for the first character and the ellipsis, in the head's own font.
              const probe = document.createElement("span");
              probe.textContent = `${head.textContent[0]}\u2026`;
              head.parentElement.append(probe);
              const room = probe.getBoundingClientRect().width;
              probe.remove();
              return head.clientWidth >= room - 0.5
                ? "cut, with its start and an ellipsis"
                : `${head.clientWidth} px of ${room}`;
            });
          assert.ok(!start.includes(" px of "), `the start of ${shown}: ${start}`);
        }
      });
    });
  }

  it("brings the current folder into view in the tree", async () => {
    const folders = Array.from({ length: 40 }, (_, i) => folder(home, `folder-${String(i).padStart(2, "0")}`));
    const scenario = {
      roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
      folders: Object.fromEntries([[home, folders], ...folders.map((f) => [f.path, []])]),
    };
    await withPage(components, scenario, "#browse-files", async (page) => {
      await setFixtureWidth(page, 1000);
      const panel = page.getByRole("group", { name: "Choose files to encrypt" });
      await panel.getByRole("status").getByText("40 items").waitFor();
      const tree = panel.getByRole("tree");
      await tree.getByRole("treeitem", { name: "folder-39" }).waitFor({ state: "attached" });
      const grid = panel.getByRole("grid", { name: "Files" });
      await grid.focus();
      await page.keyboard.press("End");
      await page.keyboard.press("Enter");
      await panel.getByRole("status").getByText("0 items").waitFor();
      const item = tree.getByRole("treeitem", { name: "folder-39" });
      assert.equal(await item.getAttribute("aria-selected"), "true");
      assert.equal(await drawnWhole(item, "folder-39", '[role="tree"]'), "whole");
    });
  });
});

// Names from the disk by the place the browser shows them: the listing, the tree, the trail, the roots'
// menu and the tooltip. Each reads as its characters, its invisible ones written as their codes, on its own.
describe("the file browser's names in chromium", () => {
  const names = [
    ["a right-to-left override", "invoice\u202Efdp.exe", "invoice\\u{202e}fdp.exe"],
    ["a zero-width space", "zero\u200Bwidth.txt", "zero\\u{200b}width.txt"],
    ["a bell", "bell\u0007.txt", "bell\\x07.txt"],
    ["a variation selector and an emoji", "..\uFE0F \u{1F469}\u200D\u{1F4BB}", "..\\u{fe0f} \u{1F469}\u200D\u{1F4BB}"],
    ["markup", "<b>bold</b>&amp;<img src=x>.txt", "<b>bold</b>&amp;<img src=x>.txt"],
    ["300 characters without a space", "n".repeat(300), "n".repeat(300)],
  ];
  for (const [what, name, shown] of names) {
    it(`shows a name with ${what} as it is in every place`, async () => {
      const strange = { path: `/strange/${what}`, name, kind: "folder", size: null, modified: null, parent: home };
      const scenario = {
        roots: [
          { path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null },
          { ...strange, path: "/strange", parent: null },
        ],
        folders: {
          [home]: [{ ...strange, path: `${home}/${what}` }, file(home, name)],
          [`${home}/${what}`]: [],
          "/strange": [],
        },
      };
      // The text of an element, and whether it stands in an isolate of its own.
      const read = (locator) =>
        locator.evaluate((element) => {
          let isolated = false;
          for (let box = element; box !== null && !isolated; box = box.parentElement) {
            isolated = getComputedStyle(box).unicodeBidi.includes("isolate");
          }
          const inner = element.querySelector("bdi") ?? element;
          isolated ||= getComputedStyle(inner).unicodeBidi.includes("isolate");
          return { text: element.textContent, isolated, markup: element.querySelector("b, img") !== null };
        });
      const want = { text: shown, isolated: true, markup: false };
      const tooltip = async (locator) => {
        // Narrowed, every name is cut and says itself in its tooltip.
        await locator.evaluate((element) => {
          element.style.maxWidth = "3em";
        });
        await locator.hover();
        return locator.getAttribute("title");
      };
      await withPage(components, scenario, "#browse-files", async (page) => {
        await setFixtureWidth(page, 1000);
        const panel = page.getByRole("group", { name: "Choose files to encrypt" });
        await panel.getByRole("status").getByText("2 items").waitFor();
        const grid = panel.getByRole("grid", { name: "Files" });
        const rows = grid.locator('[role="row"][aria-rowindex]:not([aria-rowindex="1"])');
        const listed = rows.locator('[role="gridcell"]').first().locator("bdi");
        assert.deepEqual(await read(listed), want, "listing");
        assert.equal(await rows.first().locator('[role="gridcell"]').first().getAttribute("aria-label"), shown);
        assert.equal(await tooltip(listed), `\u2068${shown}\u2069`, "listing's tooltip");
        const branch = panel.getByRole("treeitem").nth(1).locator("span.truncate");
        assert.deepEqual(await read(branch), want, "tree");
        assert.equal(await tooltip(branch), `\u2068${shown}\u2069`, "tree's tooltip");
        await rows.first().dblclick();
        await panel.getByRole("status").getByText("0 items").waitFor();
        const crumb = panel.getByRole("navigation", { name: "Path" }).locator('[aria-current="location"]');
        assert.deepEqual(await read(crumb), want, "trail");
      });
      await withPage(components, scenario, "#browse-files", async (page) => {
        await setFixtureWidth(page, 400);
        const panel = page.getByRole("group", { name: "Choose files to encrypt" });
        await panel.getByRole("status").getByText("2 items").waitFor();
        await panel.getByRole("navigation", { name: "Path" }).getByRole("button", { name: "Root" }).click();
        const item = page.getByRole("menu", { name: "Root" }).getByRole("menuitem").nth(1);
        assert.deepEqual(await read(item), want, "roots menu");
      });
    });
  }
});
