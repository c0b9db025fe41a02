// axe-core over the page's states in chromium, in the light and the dark colour scheme. Every rule of
// WCAG 2.2 A and AA and axe's best practices runs; what it finds fails the test unless the short list
// below names it, with the reason.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import {
  choose,
  drop,
  holdAnswers,
  lastChannel,
  main,
  send,
  settle,
  waitForCall,
  withPage as withPageOf,
} from "./drive.mjs";
import { launchBrowser, startServer } from "./harness.mjs";

const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

// Findings that are known and being mended elsewhere; each entry is a rule and the part of the page it
// may name. Keep this list short, and take an entry out as soon as its fault is mended.
const allowed = [];

let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.close();
});

const home = "/home/u";
const digest = "5d41402abc4b2a76b9719d911017c592".repeat(2);
const entry = (name, kind) => ({
  path: `${home}/${name}`,
  name,
  kind,
  size: kind === "file" ? 1000 : null,
  modified: 1_700_000_000_000,
  parent: home,
});
// Four folders deep under "projects", each with a long name; "locked" cannot be read.
const deep = ["projects", "Projects 2025", "Clients and partners", "Correspondence", "Invoices sent in March"];
const deepFolders = Object.fromEntries(
  deep.map((name, level) => {
    const at = [home, ...deep.slice(0, level + 1)].join("/");
    const next = deep[level + 1];
    return [at, next === undefined ? [] : [{ ...entry(next, "folder"), path: `${at}/${next}`, parent: at }]];
  }),
);
const scenario = {
  roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
  folders: {
    [home]: [
      entry("docs", "folder"),
      entry("empty", "folder"),
      entry("locked", "folder"),
      entry("projects", "folder"),
      entry("a.txt", "file"),
      entry("photos.kzqz", "file"),
    ],
    [`${home}/docs`]: Array.from({ length: 300 }, (_, n) => ({
      ...entry(`docs/file-${n}.txt`, "file"),
      name: `file-${n}.txt`,
      parent: `${home}/docs`,
    })),
    [`${home}/empty`]: [],
    ...deepFolders,
  },
};
const progress = {
  kind: "progress",
  bytes: 400,
  total: 1000,
  fraction: 0.4,
  filesDone: 1,
  filesTotal: 3,
  current: `${home}/a.txt`,
  phase: "working",
};
const done = { kind: "done", paths: [`${home}/a.kzqz`], bytes: 1000, files: 3, sha256: digest, archiveBytes: 900 };

async function encryptWithFiles(page, session) {
  await waitForCall(page, "launch");
  await drop(page, session, [`${home}/a.txt`, `${home}/photos`]);
  await main(page).getByRole("list", { name: "Files and folders" }).waitFor();
}

async function encryptStarted(page, session) {
  await encryptWithFiles(page, session);
  await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
  await main(page).getByLabel("Passphrase, shown once").waitFor();
  return lastChannel(session, "start_protect");
}

async function extractStarted(page, session) {
  await waitForCall(page, "launch");
  await drop(page, session, [`${home}/photos.kzqz`]);
  await main(page).locator("#open-passphrase").fill("alpha beta gamma");
  await main(page).getByRole("button", { name: "Extract", exact: true }).click();
  await waitForCall(page, "start_open");
  return lastChannel(session, "start_open");
}

// Each state: where the page opens, the host's answers, and the steps that lead to it.
const states = [
  { name: "Encrypt, empty", hash: "#protect", steps: async () => {} },
  {
    name: "Encrypt, own passphrase with a problem, a mismatch and the 7-Zip warning",
    hash: "#protect",
    steps: async (page, session) => {
      await encryptWithFiles(page, session);
      await choose(page, ".zip");
      await choose(page, "Type my own");
      await holdAnswers(page, "check_passphrase");
      await main(page).locator("#own-passphrase").fill("café");
      await waitForCall(page, "check_passphrase");
      await settle(page, "check_passphrase", 0, "resolve", "Use at least 12 characters.");
      await main(page).locator("#own-passphrase-again").fill("cafe");
      await main(page).getByText("The two passphrases do not match.").waitFor();
    },
  },
  {
    name: "Encrypt, the file browser open",
    hash: "#protect",
    steps: async (page) => {
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      await main(page).getByRole("status").getByText("6 items").waitFor();
    },
  },
  {
    name: "Encrypt, a long listing scrolled away from its active row",
    hash: "#protect",
    steps: async (page) => {
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      const grid = main(page).getByRole("grid", { name: "Files" });
      await grid.getByRole("row", { name: /docs/ }).dblclick();
      await main(page).getByRole("status").getByText("300 items").waitFor();
      await grid.getByRole("row", { name: /file-0\.txt/ }).click();
      await grid.hover();
      await page.mouse.wheel(0, 4000);
      await grid.getByRole("row", { name: /file-150\.txt/ }).waitFor();
    },
  },
  {
    name: "Encrypt, the file browser on a folder that cannot be read",
    hash: "#protect",
    steps: async (page) => {
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      await main(page)
        .getByRole("grid", { name: "Files" })
        .getByRole("row", { name: /locked/ })
        .dblclick();
      await main(page).getByRole("alert").getByRole("button", { name: "Try again" }).waitFor();
    },
  },
  {
    name: "Encrypt, the file browser on an empty folder",
    hash: "#protect",
    steps: async (page) => {
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      await main(page).getByRole("grid", { name: "Files" }).getByRole("row", { name: /empty/ }).dblclick();
      await main(page).getByText("This folder is empty.").waitFor();
    },
  },
  {
    name: "Encrypt, the file browser four folders deep at 640x480",
    hash: "#protect",
    steps: async (page) => {
      await page.setViewportSize({ width: 640, height: 480 });
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      const grid = main(page).getByRole("grid", { name: "Files" });
      for (const name of deep) await grid.getByRole("row", { name: new RegExp(`^${name}`) }).dblclick();
      await main(page).getByText("This folder is empty.").waitFor();
      await main(page)
        .getByRole("navigation", { name: "Path" })
        .getByRole("button", { name: deep.at(-1) })
        .waitFor();
    },
  },
  {
    name: "Encrypt, running",
    hash: "#protect",
    steps: async (page, session) => {
      await send(page, await encryptStarted(page, session), progress);
      await main(page).getByRole("progressbar", { name: "Encrypt progress" }).waitFor();
    },
  },
  {
    name: "Encrypt, done with the passphrase shown once",
    hash: "#protect",
    steps: async (page, session) => {
      await send(page, await encryptStarted(page, session), done);
      await main(page).getByRole("button", { name: "Email it (2 messages)" }).click();
      await main(page).getByText("Two drafts opened in your mail app.").waitFor();
    },
  },
  {
    name: "Encrypt, asking whether the passphrase was saved",
    hash: "#protect",
    steps: async (page, session) => {
      await send(page, await encryptStarted(page, session), done);
      await main(page).getByRole("button", { name: "Encrypt more" }).click();
      await page.getByRole("dialog", { name: "Have you saved the passphrase?" }).waitFor();
    },
  },
  {
    name: "Encrypt, failed",
    hash: "#protect",
    steps: async (page, session) => {
      await send(page, await encryptStarted(page, session), {
        kind: "failed",
        failure: { kind: "exists", message: `${home}/a.kzqz already exists. Choose another name or folder.` },
      });
      await main(page).getByText("Already there").waitFor();
    },
  },
  { name: "Extract, empty", hash: "#unlock", steps: async () => {} },
  {
    name: "Extract, a weak zip into another folder, the folder browser open",
    hash: "#unlock",
    replies: {
      inspect_archive: { value: { format: "Zip", detail: "", needsPassphrase: false, weakEncryption: true } },
    },
    steps: async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/old.zip`]);
      await main(page).getByText("This zip is not encrypted, so no passphrase is needed.").waitFor();
      await choose(page, "Another folder");
      await main(page).getByRole("button", { name: "Browse for the folder here" }).click();
      await main(page).getByRole("status").getByText("6 items").waitFor();
    },
  },
  {
    name: "Extract, filled from mails, a mistyped fingerprint",
    hash: "#unlock",
    replies: { read_emails: { value: { archive: "/tmp/parcelry-mail-x/a.kzqz", passphrase: "alpha", sha256: null } } },
    steps: async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/both.eml`]);
      await main(page).getByText("Filled in from the emails. Choose a folder, then extract.").waitFor();
      await main(page).getByLabel("Expected fingerprint (optional)").fill("abc");
      await main(page).locator("#open-fingerprint-error").waitFor();
    },
  },
  {
    name: "Extract, running",
    hash: "#unlock",
    steps: async (page, session) => {
      await send(page, await extractStarted(page, session), progress);
      await main(page).getByRole("progressbar", { name: "Extract progress" }).waitFor();
    },
  },
  {
    name: "Extract, done",
    hash: "#unlock",
    steps: async (page, session) => {
      await send(page, await extractStarted(page, session), done);
      await main(page).getByRole("button", { name: "Extract another" }).waitFor();
    },
  },
  {
    name: "Extract, the wrong file",
    hash: "#unlock",
    steps: async (page, session) => {
      await send(page, await extractStarted(page, session), {
        kind: "failed",
        failure: {
          kind: "wrongFile",
          message:
            "This is not the file that was sent: its fingerprint does not match the one you entered. Nothing was extracted. Ask the sender for the file again.",
        },
      });
      // The title; the backend's sentence under it starts with the same words.
      await main(page).getByText("This is not the file that was sent", { exact: true }).waitFor();
    },
  },
  { name: "Notices", hash: "#notices", steps: async () => {} },
  {
    name: "the command palette with nothing found",
    hash: "#protect",
    steps: async (page) => {
      await page.keyboard.press("Control+k");
      await page.getByRole("dialog", { name: "Command palette" }).getByRole("searchbox").fill("zzz");
      await page.getByText("No commands match. Try a different word.").waitFor();
    },
  },
  {
    name: "a drag over the window after a drop that left archives out",
    hash: "#protect",
    steps: async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/a.zip`, `${home}/b.kzqz`]);
      await main(page)
        .getByText(/Extracting the first archive only/)
        .waitFor();
      await send(page, await lastChannel(session, "watch_drag_drop"), { kind: "enter" });
      await main(page).getByText("Drop files or folders to encrypt them, or an archive to extract it.").waitFor();
    },
  },
];

async function findings(page) {
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(axeSource);
  const result = await page.evaluate(() =>
    window.axe.run(document, {
      runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] },
      resultTypes: ["violations"],
    }),
  );
  return result.violations.flatMap((violation) =>
    violation.nodes.map((node) => ({
      rule: violation.id,
      target: node.target.join(" "),
      summary: node.failureSummary,
    })),
  );
}

const isAllowed = (finding) =>
  allowed.some((entry) => entry.rule === finding.rule && finding.target.includes(entry.target));

describe("axe-core over the page in chromium", () => {
  for (const state of states) {
    it(state.name, async () => {
      await withPageOf(
        browser,
        server,
        { ...scenario, replies: state.replies ?? {} },
        state.hash,
        async (page, session) => {
          await state.steps(page, session);
          const found = [];
          for (const colorScheme of ["light", "dark"]) {
            await page.emulateMedia({ colorScheme });
            // Buttons ease their colours: measure contrast only once they have arrived at the new scheme's.
            await page.evaluate(() =>
              Promise.all(
                document
                  .getAnimations()
                  .filter((animation) => animation instanceof CSSTransition)
                  .map((animation) => animation.finished.catch(() => {})),
              ),
            );
            for (const finding of await findings(page)) {
              if (!isAllowed(finding))
                found.push(`${colorScheme}: ${finding.rule} at ${finding.target}: ${finding.summary}`);
            }
          }
          assert.deepEqual(found, []);
        },
      );
    });
  }
});
