// The Encrypt and Extract pages in chromium against the fake host: drops, e-mails, jobs, the passphrase
// shown once and the two mails.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launchBrowser, openPage, startServer } from "./harness.mjs";

let server;
let browser;

// Screenshots land beside the built page, where CTest's build tree keeps them after the run.
const shots = join(dirname(process.env.PAGE_DIST ?? new URL("../dist", import.meta.url).pathname), "page-screenshots");

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  await browser.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: server.origin });
  mkdirSync(shots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function withPage(scenario, hash, body, options) {
  const session = await openPage(browser.context, server.origin, scenario, hash, options);
  try {
    await body(session.page, session);
  } finally {
    const problems = await session.finish();
    assert.deepEqual(problems, [], "no console error, policy violation or outside request");
  }
}

const main = (page) => page.locator("#main-content");
const callsTo = async (session, command) => (await session.calls()).filter((call) => call.command === command);
const lastChannel = async (session, command) => {
  const found = await callsTo(session, command);
  return found[found.length - 1].args.onEvent.__nebbetChannel;
};
const send = (page, channel, message) => page.evaluate(([id, m]) => window.__send(id, m), [channel, message]);
const drop = async (page, session, paths) =>
  send(page, await lastChannel(session, "watch_drag_drop"), { kind: "drop", paths });
// React Aria draws its own radio over the hidden input, so a choice is made by clicking its words.
const choose = (page, label) => main(page).getByText(label, { exact: true }).click();
const untilEnabled = (page, text) =>
  page.waitForFunction(
    (t) => [...document.querySelectorAll("#main-content button")].some((b) => b.textContent === t && !b.disabled),
    text,
  );
const waitForCall = (page, command, count = 1) =>
  page.waitForFunction(([c, n]) => window.__calls.filter((call) => call.command === c).length >= n, [command, count]);

// Makes the next calls of a command wait until the test settles them: window.__pending[command] holds
// one {resolve, reject, args} per call, in order.
const holdAnswers = (page, command) =>
  page.evaluate((c) => {
    window.__pending = window.__pending ?? {};
    window.__pending[c] = [];
    window.__answers[c] = (args) =>
      new Promise((resolve, reject) => window.__pending[c].push({ resolve, reject, args }));
  }, command);
const settle = (page, command, index, how, value) =>
  page.evaluate(([c, i, h, v]) => window.__pending[c][i][h](v), [command, index, how, value]);

const progress = (bytes, total) => ({
  kind: "progress",
  bytes,
  total,
  fraction: bytes / total,
  filesDone: 1,
  filesTotal: 2,
  current: "/home/u/photos/beach.jpg",
  phase: "working",
});
const digest = "5d41402abc4b2a76b9719d911017c592".repeat(2);

describe("the Encrypt page in chromium", () => {
  it("encrypts dropped files with a generated passphrase shown once, copies it and sends the two mails", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await waitForCall(page, "watch_drag_drop");
      await drop(page, session, ["/home/u/photos", "/home/u/report.pdf"]);
      await page.waitForFunction(() => window.location.hash === "#protect");
      const files = main(page).getByRole("list", { name: "Files and folders" });
      assert.deepEqual(await files.locator("li > span").allTextContents(), ["/home/u/photos", "/home/u/report.pdf"]);
      // The page tells the host once at the start that no passphrase is on screen.
      assert.deepEqual((await callsTo(session, "hold_passphrase")).map((c) => c.args.unsaved).slice(-1), [false]);

      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await main(page).getByLabel("Passphrase, shown once").waitFor();
      const [start] = await callsTo(session, "start_protect");
      assert.deepEqual(start.args.request, {
        inputs: ["/home/u/photos", "/home/u/report.pdf"],
        format: "default",
        passphrase: null,
      });
      assert.equal(await main(page).getByLabel("Passphrase, shown once").inputValue(), "alpha beta gamma");
      await page.waitForFunction(() => window.__calls.some((c) => c.command === "hold_passphrase" && c.args.unsaved));
      // Each name inserted into the line stands in its own bidirectional island (U+2068 ... U+2069).
      await main(page).getByText("\u2068photos\u2069, \u2068report.pdf\u2069, .kzqz").waitFor();

      const job = await lastChannel(session, "start_protect");
      await send(page, job, progress(500_000, 1_000_000));
      await main(page).getByRole("progressbar", { name: "Encrypt progress" }).waitFor();
      await send(page, job, {
        kind: "done",
        paths: ["/home/u/a.kzqz"],
        bytes: 1_000_000,
        files: 2,
        sha256: digest,
        archiveBytes: 400_000,
      });
      await main(page).getByText("Encrypted").waitFor();
      await main(page).getByText(digest).waitFor();
      assert.equal(await main(page).getByLabel("Passphrase, shown once").inputValue(), "alpha beta gamma");
      await page.screenshot({ path: join(shots, "encrypt-done.png"), fullPage: true });

      // Copy: the result shows on the button and in a hidden output, then the button says Copy again.
      const copy = main(page).getByRole("button", { name: "Copy passphrase" });
      assert.equal(await copy.textContent(), "Copy");
      await copy.click();
      await copy.getByText("Passphrase copied").waitFor();
      assert.equal(await main(page).locator("output.sr-only").textContent(), "Passphrase copied");
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "alpha beta gamma");
      await page.waitForFunction(
        () => document.querySelector('[aria-label="Copy passphrase"]')?.textContent === "Copy",
      );

      // The two mails, in order, then the archive's folder.
      await main(page).getByRole("button", { name: "Email it (2 messages)" }).click();
      await main(page).getByText("Two drafts opened in your mail app.").waitFor();
      const mails = await callsTo(session, "compose_email");
      assert.deepEqual(
        mails.map((m) => m.args.subject),
        ["Encrypted file: a.kzqz", "Passphrase for a.kzqz"],
      );
      assert.equal(
        mails[0].args.body.split("\n").at(-1),
        "The passphrase comes in a separate email. Extract it with Nebbet.",
      );
      const lines = mails[1].args.body.split("\n");
      assert.equal(lines.length, 12);
      assert.deepEqual(
        [lines[0], lines[2], lines[4], lines[5], lines[7]],
        [
          "Passphrase for a.kzqz:",
          "alpha beta gamma",
          "SHA-256 fingerprint of a.kzqz:",
          digest,
          "Size: Archive 400 kB, unpacked 1 MB",
        ],
      );
      const order = (await session.calls()).map((c) => c.command);
      assert.equal(order.at(-1), "show_in_folder");
      assert.equal((await session.calls()).at(-1).args.path, "/home/u/a.kzqz");

      // Encrypt more asks first; Go back keeps everything on screen.
      await main(page).getByRole("button", { name: "Encrypt more" }).click();
      const dialog = page.getByRole("dialog", { name: "Have you saved the passphrase?" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Go back" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await main(page).getByLabel("Passphrase, shown once").inputValue(), "alpha beta gamma");

      // Files dropped now wait for the same question, and then are exactly the new list.
      await drop(page, session, ["/home/u/notes.txt"]);
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "I have saved it" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.equal(await main(page).getByLabel("Passphrase, shown once").count(), 0);
      assert.deepEqual(await files.locator("li > span").allTextContents(), ["/home/u/notes.txt"]);
      await page.waitForFunction(() => {
        const holds = window.__calls.filter((c) => c.command === "hold_passphrase");
        return holds.length > 0 && holds[holds.length - 1].args.unsaved === false;
      });
    });
  });

  it("drops the answer of an earlier passphrase check and never autocompletes passphrases", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/report.pdf"]);
      await choose(page, "Type my own");
      await holdAnswers(page, "check_passphrase");
      const own = main(page).locator("#own-passphrase");
      const again = main(page).locator("#own-passphrase-again");
      assert.equal(await own.getAttribute("autocomplete"), "off");
      assert.equal(await again.getAttribute("autocomplete"), "off");
      assert.equal(await own.getAttribute("type"), "password");

      await own.fill("short");
      await waitForCall(page, "check_passphrase", 1);
      await own.fill("a much longer passphrase");
      await waitForCall(page, "check_passphrase", 2);
      await again.fill("a much longer passphrase");
      // The answer for the current text comes first; the late answer for "short" must not count.
      await settle(page, "check_passphrase", 1, "resolve", null);
      const encrypt = main(page).getByRole("button", { name: "Encrypt", exact: true });
      await untilEnabled(page, "Encrypt");
      await settle(page, "check_passphrase", 0, "resolve", "Use at least 12 characters.");
      await page.waitForTimeout(200);
      assert.equal(await main(page).getByText("Use at least 12 characters.").count(), 0);
      assert.equal(await encrypt.isEnabled(), true);

      // A mismatch shows under the second field; a problem from the check blocks Encrypt.
      await again.fill("a much longer passphrasX");
      await main(page).getByText("The two passphrases do not match.").waitFor();
      assert.equal(await encrypt.isEnabled(), false);
      await own.fill("a much longer passphrasX");
      await settle(page, "check_passphrase", 2, "resolve", "Too common.");
      await main(page).getByText("Too common.").waitFor();
      assert.equal(await encrypt.isEnabled(), false);

      // .zip with a non-ASCII passphrase warns about 7-Zip; the last check answers null.
      await choose(page, ".zip");
      await own.fill("café au lait forever");
      await again.fill("café au lait forever");
      await main(page)
        .getByText(/7-Zip on Windows may refuse/)
        .waitFor();
      const checks = await callsTo(session, "check_passphrase");
      assert.deepEqual(checks.at(-1).args, { passphrase: "café au lait forever", format: "compatible" });
      await settle(page, "check_passphrase", checks.length - 1, "resolve", null);
      await untilEnabled(page, "Encrypt");
      await main(page).getByText("Show passphrase", { exact: true }).first().click();
      assert.equal(await own.getAttribute("type"), "text");
    });
  });

  it("shows a refused first draft and still opens the archive's folder", async () => {
    const replies = {
      start_protect: { value: { job: 4, output: "/home/u/out.zip", passphrase: null } },
      compose_email: { reject: { kind: "other", message: "Could not open your mail app." } },
    };
    await withPage({ replies }, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/report.pdf"]);
      await choose(page, ".zip");
      await choose(page, "Type my own");
      await main(page).locator("#own-passphrase").fill("correct horse battery");
      await main(page).locator("#own-passphrase-again").fill("correct horse battery");
      await waitForCall(page, "check_passphrase");
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect");
      // A typed passphrase is never shown back, and holds nothing.
      assert.equal(await main(page).getByLabel("Passphrase, shown once").count(), 0);
      const job = await lastChannel(session, "start_protect");
      await send(page, job, { kind: "done", paths: [], bytes: 10, files: 1, sha256: null, archiveBytes: null });
      await main(page).getByRole("button", { name: "Email it (2 messages)" }).click();
      await main(page).getByText("Couldn\u2019t open your mail app.").waitFor();
      const calls = await session.calls();
      assert.equal(calls.filter((c) => c.command === "compose_email").length, 1);
      assert.deepEqual(calls.at(-1), { command: "show_in_folder", args: { path: "/home/u/out.zip" } });
      assert.equal(calls.filter((c) => c.command === "hold_passphrase" && c.args.unsaved).length, 0);
      // Encrypt more without a shown passphrase needs no question.
      await main(page).getByRole("button", { name: "Encrypt more" }).click();
      await main(page).getByText("Nothing chosen yet. Choose files or a folder to encrypt.").waitFor();
    });
  });
  // The mail app may answer only seconds later: meanwhile the button is busy, and pressing it again opens
  // no second archive draft.
  it("keeps Email it busy while the two drafts are handed over", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/report.pdf"]);
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect");
      const job = await lastChannel(session, "start_protect");
      await send(page, job, {
        kind: "done",
        paths: ["/home/u/report.pdf.kzqz"],
        bytes: 10,
        files: 1,
        sha256: digest,
        archiveBytes: 90,
      });
      await holdAnswers(page, "compose_email");
      const button = main(page).getByRole("button", { name: "Email it (2 messages)" });
      const pressAgain = () => button.evaluate((element) => element.click());
      await button.click();
      await waitForCall(page, "compose_email", 1);
      assert.equal(await button.getAttribute("aria-disabled"), "true");
      await pressAgain();
      await settle(page, "compose_email", 0, "resolve", null);
      await waitForCall(page, "compose_email", 2);
      // A press reaches the page's handler at once: a second hand-off would have called already.
      await pressAgain();
      assert.deepEqual(
        (await callsTo(session, "compose_email")).map((call) => call.args.subject),
        ["Encrypted file: report.pdf.kzqz", "Passphrase for report.pdf.kzqz"],
      );
      await settle(page, "compose_email", 1, "resolve", null);
      await main(page).getByText("Two drafts opened in your mail app.").waitFor();
      assert.equal(await button.getAttribute("aria-disabled"), null);
      assert.equal((await callsTo(session, "compose_email")).length, 2);
    });
  });

  it("keeps the list when a picker is dismissed, replaces it with a pick, and never takes files dropped during a job", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/a.txt"]);
      const files = main(page).getByRole("list", { name: "Files and folders" });
      await files.getByText("/home/u/a.txt").waitFor();
      await main(page).getByRole("button", { name: "Choose files" }).click();
      await waitForCall(page, "pick_inputs");
      assert.deepEqual((await callsTo(session, "pick_inputs"))[0].args, { folder: false });
      assert.deepEqual(await files.locator("li > span").allTextContents(), ["/home/u/a.txt"]);
      await page.evaluate(() => {
        window.__answers.pick_inputs = () => Promise.resolve(["/home/u/b", "/home/u/c.txt"]);
      });
      await main(page).getByRole("button", { name: "Choose folder" }).click();
      await files.getByText("/home/u/b").waitFor();
      assert.deepEqual(await files.locator("li > span").allTextContents(), ["/home/u/b", "/home/u/c.txt"]);
      assert.deepEqual((await callsTo(session, "pick_inputs"))[1].args, { folder: true });

      await holdAnswers(page, "start_protect");
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect");
      await drop(page, session, ["/home/u/late.txt"]);
      await settle(page, "start_protect", 0, "resolve", { job: 3, output: "/home/u/b.kzqz", passphrase: null });
      const job = await lastChannel(session, "start_protect");
      await send(page, job, { kind: "failed", failure: { kind: "cancelled", message: "Cancelled." } });
      await main(page).getByText("Nothing was written.").waitFor();
      assert.deepEqual(await files.locator("li > span").allTextContents(), ["/home/u/b", "/home/u/c.txt"]);
    });
  });
});

describe("the Extract page in chromium", () => {
  it("extracts a dropped archive with the expected fingerprint and opens the destination", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await holdAnswers(page, "inspect_archive");
      await drop(page, session, ["/home/u/Downloads/photos.kzqz"]);
      await page.waitForFunction(() => window.location.hash === "#unlock");
      await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/Downloads/photos.kzqz").waitFor();
      const extract = main(page).getByRole("button", { name: "Extract", exact: true });
      // Until the inspection answers, the passphrase is asked for.
      const passphrase = main(page).locator("#open-passphrase");
      await passphrase.waitFor();
      assert.equal(await passphrase.getAttribute("autocomplete"), "off");
      assert.equal(await extract.isEnabled(), false);
      const pending = await page.evaluate(() => window.__pending.inspect_archive.map((p) => p.args));
      assert.deepEqual(pending.at(-1), { archive: "/home/u/Downloads/photos.kzqz" });
      await page.evaluate(() =>
        window.__pending.inspect_archive.forEach((p) =>
          p.resolve({ format: "KZQ1", detail: "", needsPassphrase: true, weakEncryption: false }),
        ),
      );
      await passphrase.fill("alpha beta gamma");
      await main(page).getByLabel("Expected fingerprint (optional)").fill(`  ${digest}  `);
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      const [start] = await callsTo(session, "start_open");
      assert.deepEqual(start.args.request, {
        archive: "/home/u/Downloads/photos.kzqz",
        passphrase: "alpha beta gamma",
        into: null,
        expectedSha256: digest,
      });
      await main(page).getByText("\u2068photos.kzqz\u2069 into \u2068/home/u\u2069").waitFor();
      const job = await lastChannel(session, "start_open");
      await send(page, job, {
        kind: "done",
        paths: ["/home/u/photos"],
        bytes: 5000,
        files: 3,
        sha256: digest,
        archiveBytes: null,
      });
      await main(page).getByText("Extracted").waitFor();
      await page.waitForFunction(() => window.__calls.some((c) => c.command === "show_in_folder"));
      assert.deepEqual(
        (await callsTo(session, "show_in_folder")).map((c) => c.args.path),
        ["/home/u"],
      );
      await page.screenshot({ path: join(shots, "extract-done.png"), fullPage: true });
      // Not from an e-mail: nothing is forgotten beyond the drop's own forgetting.
      const forgets = (await callsTo(session, "forget_emails")).length;
      await main(page).getByRole("button", { name: "Extract another" }).click();
      await main(page).getByText("No archive chosen yet. Choose a .kzqz or .zip file to extract.").waitFor();
      assert.equal((await callsTo(session, "forget_emails")).length, forgets);
      assert.equal(await passphrase.inputValue(), "");
    });
  });

  // A failure is about the archive and the fingerprint it was given: choosing another archive, by a drop, a
  // picker or the built-in browser, or editing the fingerprint, takes it away.
  for (const [how, change] of [
    [
      "the picker",
      async (page) => {
        await page.evaluate(() => {
          window.__answers.pick_archive = () => Promise.resolve("/home/u/second.kzqz");
        });
        await main(page).getByRole("button", { name: "Choose archive" }).click();
        await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/second.kzqz").waitFor();
      },
    ],
    [
      "the built-in browser",
      async (page) => {
        await main(page).getByRole("button", { name: "Browse for the archive here" }).click();
        const panel = main(page).getByRole("group", { name: "Choose the archive to extract" });
        await panel.getByRole("grid").getByText("a.txt", { exact: true }).click();
        await main(page).getByRole("button", { name: "Use selection" }).click();
        await main(page).getByRole("list", { name: "Archive" }).getByText("/a.txt").waitFor();
      },
    ],
    [
      "a drop",
      async (page, session) => {
        await drop(page, session, ["/home/u/second.kzqz"]);
        await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/second.kzqz").waitFor();
      },
    ],
    [
      "editing the fingerprint",
      async (page) => {
        await main(page).getByLabel("Expected fingerprint (optional)").press("End");
        await main(page).getByLabel("Expected fingerprint (optional)").press("Backspace");
      },
    ],
  ]) {
    it(`takes a failure away after ${how}`, async () => {
      await withPage({}, "#unlock", async (page, session) => {
        await waitForCall(page, "launch");
        await drop(page, session, ["/home/u/first.kzqz"]);
        await main(page).locator("#open-passphrase").fill("alpha beta gamma");
        await main(page).getByLabel("Expected fingerprint (optional)").fill(digest);
        await main(page).getByRole("button", { name: "Extract", exact: true }).click();
        await waitForCall(page, "start_open");
        const message = "The file's fingerprint does not match the one you entered. Nothing was extracted.";
        await send(page, await lastChannel(session, "start_open"), {
          kind: "failed",
          failure: { kind: "wrongFile", message },
        });
        const result = main(page).getByTestId("job-result");
        await result.getByText("This is not the file that was sent").waitFor();
        await change(page, session);
        await result.waitFor({ state: "detached" });
        assert.equal(await main(page).getByText("This is not the file that was sent").count(), 0);
      });
    });
  }

  it("needs no passphrase for a plain zip, warns of ZipCrypto and wants a folder for Another folder", async () => {
    const replies = {
      inspect_archive: { value: { format: "Zip", detail: "", needsPassphrase: false, weakEncryption: true } },
      pick_folder: { value: "/home/u/out" },
    };
    await withPage({ replies }, "#unlock", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/old.zip"]);
      await main(page).getByText("This zip is not encrypted, so no passphrase is needed.").waitFor();
      await main(page)
        .getByText(/This zip used ZipCrypto/)
        .waitFor();
      assert.equal(await main(page).locator("#open-passphrase").count(), 0);
      await choose(page, "Another folder");
      const extract = main(page).getByRole("button", { name: "Extract", exact: true });
      assert.equal(await extract.isEnabled(), false);
      await main(page).getByRole("button", { name: "Choose folder" }).click();
      await main(page).getByRole("list", { name: "Extract into" }).getByText("/home/u/out").waitFor();
      await extract.click();
      await waitForCall(page, "start_open");
      const [start] = await callsTo(session, "start_open");
      assert.deepEqual(start.args.request, { archive: "/home/u/old.zip", passphrase: "", into: "/home/u/out" });
      // The warning stays while the job runs.
      await main(page).getByRole("progressbar", { name: "Extract progress" }).waitFor();
      await main(page)
        .getByText(/This zip used ZipCrypto/)
        .waitFor();
      // An archive dropped during the job is not taken, then or later.
      await drop(page, session, ["/home/u/other.kzqz"]);
      const job = await lastChannel(session, "start_open");
      await send(page, job, { kind: "failed", failure: { kind: "wrongFile", message: "The fingerprint differs." } });
      await main(page).getByText("This is not the file that was sent").waitFor();
      await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/old.zip").waitFor();
    });
  });
});

describe("drops and e-mails in chromium", () => {
  it("names what a drop leaves out", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/a.zip", "/home/u/b.kzqz"]);
      await main(page)
        .getByText(
          "Extracting the first archive only. Not extracted: \u2068/home/u/b.kzqz\u2069. Extract them one at a time.",
        )
        .waitFor();
      await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/a.zip").waitFor();
      await drop(page, session, ["/home/u/docs", "/home/u/c.kzqz"]);
      await main(page)
        .getByText("Archives were not extracted: \u2068/home/u/c.kzqz\u2069. Drop an archive on its own to extract it.")
        .waitFor();
      await page.waitForFunction(() => window.location.hash === "#protect");
      await main(page).getByRole("list", { name: "Files and folders" }).getByText("/home/u/docs").waitFor();
      await drop(page, session, []);
      await page.waitForFunction(() => !document.body.textContent.includes("Archives were not extracted"));
      assert.equal(await page.evaluate(() => window.location.hash), "#protect");
    });
  });

  it("fills Extract from the two mails in either order, keeps the mailed archive while it is read, then forgets it", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await holdAnswers(page, "read_emails");
      // The passphrase mail first.
      await drop(page, session, ["/home/u/Passphrase.EML"]);
      await waitForCall(page, "read_emails", 1);
      await settle(page, "read_emails", 0, "resolve", {
        archive: null,
        passphrase: "alpha beta gamma",
        sha256: digest,
      });
      await page.waitForFunction(() => window.location.hash === "#unlock");
      await main(page).getByText("Passphrase filled in. Now drop the email that has the file.").waitFor();
      assert.equal(await main(page).locator("#open-passphrase").inputValue(), "alpha beta gamma");
      // Then the archive mail.
      await drop(page, session, ["/home/u/archive.eml"]);
      await waitForCall(page, "read_emails", 2);
      await settle(page, "read_emails", 1, "resolve", {
        archive: "/tmp/parcelry-mail-x/a.kzqz",
        passphrase: null,
        sha256: null,
      });
      await main(page).getByText("Filled in from the emails. Choose a folder, then extract.").waitFor();
      // The archive goes by its attachment's name, not by where the program saved it.
      const archive = main(page).getByRole("list", { name: "Archive" });
      assert.deepEqual(await archive.locator("li > span").allInnerTexts(), ["a.kzqz"]);
      assert.equal(await main(page).locator("#open-passphrase").inputValue(), "alpha beta gamma");
      assert.equal(await main(page).getByLabel("Expected fingerprint (optional)").inputValue(), digest);
      // The saved attachment's folder is no place to extract to: a folder must be chosen, under its label.
      assert.equal(await main(page).getByRole("radio", { name: "Another folder" }).count(), 0);
      assert.ok(await main(page).getByText("Extract into", { exact: true }).isVisible(), "the folder's label shows");
      const extract = main(page).getByRole("button", { name: "Extract", exact: true });
      assert.equal(await extract.isEnabled(), false);
      await page.evaluate(() => {
        window.__answers.pick_folder = () => Promise.resolve("/home/u/received");
        window.__answers.start_open = (args) => Promise.resolve({ job: 9, into: args.request.into });
      });
      await main(page).getByRole("button", { name: "Choose folder" }).click();
      await main(page).getByRole("list", { name: "Extract into" }).getByText("/home/u/received").waitFor();
      await extract.click();
      await waitForCall(page, "start_open");
      const [start] = await callsTo(session, "start_open");
      assert.deepEqual(start.args.request, {
        archive: "/tmp/parcelry-mail-x/a.kzqz",
        passphrase: "alpha beta gamma",
        into: "/home/u/received",
        expectedSha256: digest,
      });
      await main(page).getByRole("progressbar", { name: "Extract progress" }).waitFor();

      // While the job reads the saved archive, neither a dropped archive nor dropped mails may delete it;
      // the mails are not read, and the notice says so.
      const before = (await callsTo(session, "forget_emails")).length;
      await drop(page, session, ["/home/u/other.kzqz"]);
      await drop(page, session, ["/home/u/third.eml"]);
      await main(page)
        .getByText(
          "Emails were not read: \u2068/home/u/third.eml\u2069. Drop them again once the archive from the email is extracted.",
          { exact: true },
        )
        .waitFor();
      assert.equal((await callsTo(session, "forget_emails")).length, before);
      assert.equal((await callsTo(session, "read_emails")).length, 2);

      const job = await lastChannel(session, "start_open");
      await send(page, job, {
        kind: "done",
        paths: ["/home/u/received/a"],
        bytes: 10,
        files: 1,
        sha256: digest,
        archiveBytes: null,
      });
      await main(page).getByText("Extracted", { exact: true }).waitFor();
      await page.waitForFunction(
        (n) => window.__calls.filter((c) => c.command === "forget_emails").length === n + 1,
        before,
      );
      assert.deepEqual(
        (await callsTo(session, "show_in_folder")).map((c) => c.args.path),
        ["/home/u/received"],
      );
      await main(page).getByRole("button", { name: "Extract another" }).click();
      await main(page).getByRole("radio", { name: "The archive's folder" }).waitFor();
      assert.equal(await main(page).getByRole("radio", { name: "The archive's folder" }).isChecked(), true);
    });
  });

  it("offers mails without findings for encryption and warns when mails cannot be read", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, ["/home/u/hello.eml"]);
      await page.waitForFunction(() => window.location.hash === "#protect");
      await main(page).getByRole("list", { name: "Files and folders" }).getByText("/home/u/hello.eml").waitFor();
      assert.deepEqual((await callsTo(session, "read_emails"))[0].args, { paths: ["/home/u/hello.eml"] });

      await page.evaluate(() => {
        window.__answers.read_emails = () => Promise.reject("The email is too large to read.");
      });
      await drop(page, session, ["/home/u/big.eml"]);
      await main(page).getByText("Couldn\u2019t read the email. Save it again, or choose the file by hand.").waitFor();
      assert.equal(await page.evaluate(() => window.location.hash), "#protect");
      assert.deepEqual(
        await main(page).getByRole("list", { name: "Files and folders" }).locator("li > span").allTextContents(),
        ["/home/u/hello.eml"],
      );
    });
  });
});
