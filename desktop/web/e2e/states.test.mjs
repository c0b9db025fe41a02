// What shows a state as chromium draws it, in both colour schemes: the marks of chosen and current items,
// the edges of controls, the focus ring of every kind of stop; where the focus goes when its control goes
// away or a job page opens; and the boxes that must keep their words at the widths they are used at.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  choose,
  drop,
  focusLandsOn,
  holdAnswers,
  lastChannel,
  main,
  send,
  settle,
  waitForCall,
  withPage as withPageOf,
} from "./drive.mjs";
import { componentsDir, launchBrowser, startServer } from "./harness.mjs";
import { contrastScript, markScript, ringScript } from "./measure.mjs";

let pages;
let components;
let browser;

before(async () => {
  pages = await startServer();
  components = await startServer(componentsDir);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await pages?.close();
  await components?.close();
});

const withPage = (server, scenario, hash, body) =>
  withPageOf(browser, server, scenario, hash, body, { ready: server === components ? "none" : "nav" });

const home = "/home/u";
const file = (name) => ({
  path: `${home}/${name}`,
  name,
  kind: "file",
  size: 1000,
  modified: 1_700_000_000_000,
  parent: home,
});
const folder = (name) => ({ path: `${home}/${name}`, name, kind: "folder", size: null, modified: null, parent: home });
const homeRoot = { path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null };
const browsing = {
  roots: [homeRoot],
  folders: { [home]: [folder("docs"), file("a.txt"), file("b.txt")], [`${home}/docs`]: [] },
};
// The listing of the root cannot be read.
const unreadable = { roots: [homeRoot], folders: {} };

const schemes = ["light", "dark"];
// The measured ratios under 3:1, each as "name: ratio:1", so a failure names every one.
const belowThree = (measured) =>
  Object.entries(measured)
    .filter(([, ratio]) => !(ratio >= 3))
    .map(([name, ratio]) => `${name}: ${ratio.toFixed(2)}:1`);
const inScheme = async (page, scheme) => {
  await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
  await page.evaluate(contrastScript);
  await page.evaluate(markScript);
};
// The tree shows beside the listing only in a window this wide; at 960x720 the trail's roots menu stands for it.
const withTree = [1280, 1024];
const openBrowser = async (page, items = "3 items") => {
  await main(page).getByRole("button", { name: "Browse files here" }).click();
  const panel = main(page).getByRole("group", { name: "Choose files to encrypt" });
  await panel.getByRole("status").getByText(items).waitFor();
  return panel;
};

describe("marks of chosen and current items in chromium", () => {
  for (const scheme of schemes) {
    it(`marks each at 3:1 against what is around it in ${scheme}`, async () => {
      await withPage(pages, browsing, "#protect", async (page) => {
        await page.setViewportSize({ width: withTree[0], height: withTree[1] });
        await inScheme(page, scheme);
        const panel = await openBrowser(page);
        const grid = panel.getByRole("grid", { name: "Files" });
        await grid.getByRole("row", { name: /a\.txt/ }).click();
        await page.mouse.move(0, 0);
        const marks = {
          "selected listing row": grid.locator('[role="row"][aria-selected="true"]'),
          "current tree folder": panel.locator('[role="treeitem"][aria-selected="true"]'),
          "current navigation link": page.getByRole("navigation", { name: "Main" }).locator('a[aria-current="page"]'),
        };
        const measured = {};
        for (const [name, locator] of Object.entries(marks)) {
          measured[name] = await locator.evaluate((element) => window.__markContrast(element));
        }
        await page.keyboard.press("Control+k");
        const palette = page.getByRole("dialog", { name: "Command palette" });
        await palette.getByRole("searchbox").waitFor();
        await page.keyboard.press("ArrowDown");
        const highlighted = palette.locator('[role="menuitem"][data-focused]');
        measured["palette's highlighted item"] = await highlighted.evaluate((element) =>
          window.__markContrast(element),
        );
        assert.deepEqual(belowThree(measured), [], `in ${scheme}`);
      });
    });
  }
});

describe("edges of controls and frames in chromium", () => {
  // Each case: the window, the scenario, what is done first, and the elements whose edges are measured.
  const cases = [
    {
      size: withTree,
      scenario: browsing,
      items: "3 items",
      // Up one folder is measured where it can be used.
      setup: (page, panel) => panel.getByRole("grid").getByText("docs", { exact: true }).dblclick(),
      edges: (page, panel) => ({
        "secondary button": main(page).getByRole("button", { name: "Choose files" }),
        "Search commands": page.getByRole("button", { name: "Search commands" }),
        "Up one folder": panel.getByRole("button", { name: "Up one folder" }),
        "tree frame": panel.getByRole("tree"),
        "listing frame": panel.getByRole("grid").locator(".."),
      }),
    },
    {
      size: [640, 480],
      scenario: unreadable,
      items: "The folder could not be read. Try again.",
      setup: async () => {},
      edges: (page, panel) => ({
        Root: panel.getByRole("button", { name: "Root" }),
        "Try again": panel.getByRole("button", { name: "Try again" }),
      }),
    },
  ];
  for (const scheme of schemes) {
    for (const { size, scenario, items, setup, edges } of cases) {
      it(`draws them at 3:1 in ${scheme} at ${size.join("x")}${scenario === unreadable ? " where a folder cannot be read" : ""}`, async () => {
        await withPage(pages, scenario, "#protect", async (page) => {
          await page.setViewportSize({ width: size[0], height: size[1] });
          await inScheme(page, scheme);
          const panel = await openBrowser(page, items);
          await setup(page, panel);
          await page.mouse.move(0, 0);
          const measured = {};
          for (const [name, locator] of Object.entries(edges(page, panel))) {
            await locator.waitFor();
            measured[name] = await locator.evaluate((element) => window.__edgeContrast(element));
          }
          assert.deepEqual(belowThree(measured), [], `in ${scheme}`);
        });
      });
    }
  }
});

// Scrolls the content column so that the element (a selector or a locator) starts under the window's bottom
// edge, ready for the keys to bring it up.
async function underTheFold(page, target) {
  const element = typeof target === "string" ? main(page).locator(target) : target;
  await element.evaluate((found) => {
    const column = document.getElementById("main-content");
    column.scrollTop += found.getBoundingClientRect().top - column.getBoundingClientRect().bottom + 4;
  });
  const top = await element.evaluate((found) => found.getBoundingClientRect().top);
  assert.ok(top >= (await page.evaluate(() => window.innerHeight)) - 8, "the control starts at the bottom edge");
}

describe("focus rings in chromium", () => {
  // Each stop: the window, the page, how the keys get there, and the element that draws its ring.
  const stops = [
    {
      name: "a breadcrumb",
      server: () => components,
      hash: "#browse-files",
      size: [960, 720],
      reach: async (page) => {
        const panel = page.getByRole("group", { name: "Choose files to encrypt" });
        await panel.getByRole("status").getByText("3 items").waitFor();
        // Without the tree the current folder's crumb is the stop before the listing.
        await panel.getByRole("grid", { name: "Files" }).focus();
        await page.keyboard.press("Shift+Tab");
        return panel.getByRole("navigation", { name: "Path" }).getByRole("button", { name: "Home" });
      },
    },
    {
      name: "a column header",
      server: () => components,
      hash: "#browse-files",
      size: [960, 720],
      reach: async (page) => {
        const grid = page.getByRole("grid", { name: "Files" });
        await page.getByRole("status").getByText("3 items").waitFor();
        // The keys bring the focus to the listing from the stop before it, the current folder's crumb.
        await grid.focus();
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Tab");
        await page.keyboard.press("ArrowUp");
        const id = await grid.getAttribute("aria-activedescendant");
        return page.locator(`[id="${id}"]`);
      },
    },
    {
      name: "the palette's search field",
      server: () => pages,
      hash: "#protect",
      size: [960, 720],
      reach: async (page) => {
        await page.keyboard.press("Control+k");
        const search = page.getByRole("dialog", { name: "Command palette" }).getByRole("searchbox");
        await search.waitFor();
        return search;
      },
    },
    // Tab brings each of these up from under the window's bottom edge: the column scrolls its whole ring
    // into view, not only its box.
    ...[
      [640, 480],
      [960, 720],
    ].flatMap((size) => [
      {
        name: `Your passphrase again from under the fold at ${size.join("x")}`,
        server: () => pages,
        hash: "#protect",
        size,
        // Enough files that the field starts under the fold at both sizes.
        scenario: {
          launch: {
            action: "protect",
            paths: ["a", "b", "c", "d", "e", "f"].map((n) => `${home}/${n}.txt`),
            classic: false,
          },
        },
        reach: async (page) => {
          await choose(page, "Type my own");
          await underTheFold(page, "#own-passphrase-again");
          await main(page).locator("#own-passphrase").focus();
          await page.keyboard.press("Tab");
          return main(page).locator("#own-passphrase-again");
        },
      },
      {
        name: `Encrypt more from under the fold at ${size.join("x")}`,
        server: () => pages,
        hash: "#protect",
        size,
        scenario: { launch: { action: "protect", paths: [`${home}/a.txt`], classic: false } },
        reach: async (page, session) => {
          await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
          await waitForCall(page, "start_protect");
          const done = {
            kind: "done",
            paths: [`${home}/a.kzqz`],
            bytes: 10,
            files: 1,
            sha256: "ab".repeat(32),
            archiveBytes: 99,
          };
          await send(page, await lastChannel(session, "start_protect"), done);
          const more = main(page).getByRole("button", { name: "Encrypt more" });
          await more.waitFor();
          await underTheFold(page, more);
          await main(page).getByRole("button", { name: "Show in folder" }).focus();
          await page.keyboard.press("Tab");
          return more;
        },
      },
    ]),
    {
      name: "a radio at the window's bottom",
      server: () => pages,
      hash: "#protect",
      size: [640, 360],
      reach: async (page) => {
        await main(page).getByRole("button", { name: "Browse folders here" }).focus();
        await page.keyboard.press("Tab");
        return main(page).locator("label", { has: page.getByRole("radio", { name: ".kzqz" }) });
      },
    },
  ];
  for (const scheme of schemes) {
    for (const { name, server, hash, size, reach, scenario = browsing } of stops) {
      it(`draws one whole ring of 2 px at least around ${name} in ${scheme}`, async () => {
        await withPage(server(), scenario, hash, async (page, session) => {
          await page.setViewportSize({ width: size[0], height: size[1] });
          await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
          await page.evaluate(ringScript);
          const ringed = await reach(page, session);
          await ringed.waitFor();
          // The page moves things into view a frame after the focus arrives.
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
          const ring = await ringed.evaluate((element) => ({
            ...window.__ring(element),
            cutBy: window.__ringCutBy(element),
          }));
          assert.ok(ring.thickness >= 2, `${name}: a ring ${ring.thickness} px thick`);
          assert.deepEqual(ring.cutBy, [], `${name}: nothing cuts the ring off`);
        });
      });
    }
  }
});

describe("the focus when its control goes away, in the browser and on Extract", () => {
  const inGrid = () => {
    const active = document.activeElement;
    return active?.getAttribute("role") === "grid" ? `grid ${active.getAttribute("aria-label")}` : `${active?.tagName}`;
  };
  const landsInGrid = (page) => focusIs(page, inGrid, "grid Files");

  it("goes to the listing when Up one folder turns itself off at a root", async () => {
    await withPage(pages, browsing, "#protect", async (page) => {
      const panel = await openBrowser(page);
      await panel.getByRole("grid").getByText("docs", { exact: true }).dblclick();
      await panel.getByRole("status").getByText("0 items").waitFor();
      const up = panel.getByRole("button", { name: "Up one folder" });
      await up.focus();
      await page.keyboard.press("Enter");
      await panel.getByRole("status").getByText("3 items").waitFor();
      assert.ok(await up.isDisabled());
      await landsInGrid(page);
    });
  });

  it("goes to the listing when Try again goes away with the listing read", async () => {
    await withPage(pages, browsing, "#protect", async (page) => {
      await holdAnswers(page, "list_folder");
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      await waitForCall(page, "list_folder");
      await settle(page, "list_folder", 0, "reject", "Could not read that folder.");
      const panel = main(page).getByRole("group", { name: "Choose files to encrypt" });
      const retry = panel.getByRole("button", { name: "Try again" });
      await retry.focus();
      await page.keyboard.press("Enter");
      await waitForCall(page, "list_folder", 2);
      await settle(page, "list_folder", 1, "resolve", browsing.folders[home]);
      await panel.getByRole("status").getByText("3 items").waitFor();
      await landsInGrid(page);
    });
  });

  it("goes to the fingerprint field when the passphrase field gives way while it is typed in", async () => {
    await withPage(pages, {}, "#unlock", async (page, session) => {
      await holdAnswers(page, "inspect_archive");
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/plain.zip`]);
      await waitForCall(page, "inspect_archive");
      await main(page).locator("#open-passphrase").pressSequentially("alpha");
      const plain = { format: "zip", detail: "A zip archive.", needsPassphrase: false, weakEncryption: false };
      await settle(page, "inspect_archive", 0, "resolve", plain);
      await main(page).getByText("This zip is not encrypted, so no passphrase is needed.").waitFor();
      await focusIs(page, () => document.activeElement?.id ?? "", "open-fingerprint");
    });
  });
});

// Waits until what `where` says of the focus is `want` (the page moves it a frame or two after a change).
async function focusIs(page, where, want) {
  const until = Date.now() + 5000;
  let now = await page.evaluate(where);
  while (now !== want && Date.now() < until) {
    await page.waitForTimeout(50);
    now = await page.evaluate(where);
  }
  assert.equal(now, want, "where the focus is");
}
const focusedId = () => document.activeElement?.id ?? "";

describe("where the typing starts on the job pages", () => {
  it("puts the focus in the passphrase field when launched on an archive", async () => {
    const launched = { launch: { action: "open", paths: [`${home}/photos.kzqz`], classic: false } };
    await withPage(pages, launched, "", async (page) => {
      await page.waitForFunction(() => window.location.hash === "#unlock");
      await focusIs(page, focusedId, "open-passphrase");
    });
  });

  // What the failure asks of the user decides where the focus goes: a wrong passphrase is typed again,
  // its text selected; any other failure is read.
  const failures = [
    { kind: "wrongPassphrase", title: "Wrong passphrase", focus: "open-passphrase", selected: true },
    { kind: "damaged", title: "The file is damaged or was changed", focus: "job-result", selected: false },
  ];
  for (const { kind, title, focus, selected } of failures) {
    const message = `A ${kind} failure.`;
    it(`puts the focus on ${focus} after a ${kind} failure on Extract`, async () => {
      const launched = { launch: { action: "open", paths: [`${home}/photos.kzqz`], classic: false } };
      await withPage(pages, launched, "", async (page, session) => {
        const field = main(page).locator("#open-passphrase");
        await field.fill("alpha beta gamma");
        await main(page).getByRole("button", { name: "Extract", exact: true }).click();
        await waitForCall(page, "start_open");
        await focusLandsOn(page, "div job-running");
        const failure = { kind, message };
        await send(page, await lastChannel(session, "start_open"), { kind: "failed", failure });
        await main(page).getByTestId("job-result").getByText(title).waitFor();
        await focusIs(page, () => document.activeElement?.id || document.activeElement?.dataset.testid, focus);
        const range = await field.evaluate((input) => [input.selectionStart, input.selectionEnd]);
        assert.equal(range[0] === 0 && range[1] === "alpha beta gamma".length, selected, "the passphrase is selected");
      });
    });
  }

  for (const box of ["own-passphrase", "own-passphrase-again"]) {
    it(`starts Encrypt with Enter in ${box} once it is enabled, and not before`, async () => {
      const launched = { launch: { action: "protect", paths: [`${home}/report.pdf`], classic: false } };
      await withPage(pages, launched, "", async (page, session) => {
        await page.waitForFunction(() => window.location.hash === "#protect");
        await main(page).getByRole("list", { name: "Files and folders" }).waitFor();
        await choose(page, "Type my own");
        await main(page).locator("#own-passphrase").fill("correct horse battery staple");
        await main(page).locator(`#${box}`).press("Enter");
        await main(page).locator("#own-passphrase-again").fill("correct horse battery staple");
        await main(page).getByRole("button", { name: "Encrypt", exact: true }).and(page.locator(":enabled")).waitFor();
        assert.equal((await session.calls()).filter((call) => call.command === "start_protect").length, 0);
        await main(page).locator(`#${box}`).press("Enter");
        await waitForCall(page, "start_protect");
      });
    });
  }
});

describe("boxes that keep their words in chromium", () => {
  // Words of the generator's list with a hyphen of their own, between plain ones. The box holds the
  // passphrase as it is, so a line may break at any of its hyphens (inside "t-shirt" too), and nowhere
  // else: no run of letters between two hyphens is split.
  const words = ["handiwork", "drop-down", "unplanned", "felt-tip", "reimburse", "t-shirt", "yo-yo"];
  const passphrase = words.join("-");
  const runs = passphrase.split("-");
  const generated = {
    launch: { action: "protect", paths: [`${home}/a`], classic: false },
    replies: { start_protect: { value: { job: 1, output: `${home}/a.kzqz`, passphrase } } },
  };
  // The runs of the box split over two lines, laid out as the box lays out its text: a copy of the
  // box's text in a block with the box's width, font and wrapping.
  const splitWords = (box, all) => {
    const style = getComputedStyle(box);
    const copy = document.createElement("div");
    for (const property of [
      "font",
      "letterSpacing",
      "whiteSpace",
      "wordBreak",
      "overflowWrap",
      "lineBreak",
      "hyphens",
      "tabSize",
    ]) {
      copy.style[property] = style[property];
    }
    copy.style.width = `${box.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)}px`;
    copy.style.position = "absolute";
    copy.textContent = box.value;
    document.body.append(copy);
    const text = copy.firstChild;
    const split = [];
    let at = 0;
    for (const word of all) {
      const range = document.createRange();
      range.setStart(text, at);
      range.setEnd(text, at + word.length);
      if (range.getClientRects().length > 1) split.push(word);
      at += word.length + 1;
    }
    copy.remove();
    return split;
  };

  for (const width of [640, 960]) {
    it(`shows the generated passphrase broken only at hyphens at ${width} px, before and after Copy`, async () => {
      await withPage(pages, generated, "", async (page) => {
        await page.setViewportSize({ width, height: 720 });
        await page.evaluate(() => {
          navigator.clipboard.writeText = () => Promise.resolve();
        });
        await page.waitForFunction(() => window.location.hash === "#protect");
        await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
        const box = main(page).getByLabel("Passphrase, shown once");
        await box.waitFor();
        const before = await box.evaluate((element) => element.getBoundingClientRect().width);
        assert.deepEqual(await box.evaluate(splitWords, runs), [], "nothing is split between two hyphens");
        await main(page).getByRole("button", { name: "Copy passphrase" }).click();
        await main(page).locator("output", { hasText: "Passphrase copied" }).waitFor({ state: "attached" });
        assert.equal(
          await box.evaluate((element) => element.getBoundingClientRect().width),
          before,
          "the box keeps its width",
        );
        assert.deepEqual(await box.evaluate(splitWords, runs), [], "nothing is split after Copy");
        // What the box selects when it gets the focus, and so what a copy or a middle click takes from
        // it, is the passphrase itself.
        const selected = await box.evaluate((element) => {
          element.blur();
          element.focus();
          return element.value.slice(element.selectionStart, element.selectionEnd);
        });
        assert.equal(selected, passphrase);
      });
    });
  }

  it("shows all 64 digits of an expected fingerprint in a monospaced font at 960x720", async () => {
    await withPage(pages, {}, "#unlock", async (page) => {
      const field = main(page).locator("#open-fingerprint");
      await field.fill("0123456789abcdef".repeat(4));
      const shown = await field.evaluate((input) => {
        const style = getComputedStyle(input);
        const measure = document.createElement("canvas").getContext("2d");
        measure.font = style.font;
        return {
          cut: input.scrollWidth - input.clientWidth,
          monospaced: measure.measureText("iiiiiiii").width === measure.measureText("MMMMMMMM").width,
        };
      });
      assert.deepEqual(shown, { cut: 0, monospaced: true });
    });
  });

  for (const width of [320, 360, 480]) {
    it(`keeps the Ctrl K badge off the words of Search commands at ${width} px, at rest, hovered and focused`, async () => {
      await withPage(pages, {}, "#protect", async (page) => {
        await page.setViewportSize({ width, height: 480 });
        const search = page.getByRole("button", { name: "Search commands" });
        const overlaps = () =>
          search.evaluate((button) => {
            const words = [...button.querySelectorAll("*")].find(
              (element) => element.textContent === "Search commands",
            );
            const badge = [...document.querySelectorAll("kbd")].find((element) => /K$/.test(element.textContent));
            const range = document.createRange();
            range.selectNodeContents(words);
            const [box, a, b] = [
              words.getBoundingClientRect(),
              range.getBoundingClientRect(),
              badge.getBoundingClientRect(),
            ];
            const drawn = b.width > 0 && getComputedStyle(badge).visibility !== "hidden";
            const meet = drawn && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            return { overlap: meet, cut: words.scrollWidth > words.clientWidth || a.right > box.right + 0.5 };
          });
        const states = {};
        states.rest = await overlaps();
        await search.hover();
        states.hovered = await overlaps();
        await page.mouse.move(0, 0);
        await search.focus();
        states.focused = await overlaps();
        for (const [state, found] of Object.entries(states)) {
          assert.deepEqual(found, { overlap: false, cut: false }, state);
        }
      });
    });
  }
});
