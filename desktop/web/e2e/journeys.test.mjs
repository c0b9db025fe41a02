// The job pages in chromium the way a user goes through them: the focus after every control that goes
// away, results brought into view, Cancel, the built-in browser, strange names, and what the page keeps
// of dropped mails.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  callsTo,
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
import { launchBrowser, startServer } from "./harness.mjs";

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

const withPage = (scenario, hash, body, options) => withPageOf(browser, server, scenario, hash, body, options);

const digest = "5d41402abc4b2a76b9719d911017c592".repeat(2);
const home = "/home/u";
const file = (name, size = 1000) => ({
  path: `${home}/${name}`,
  name,
  kind: "file",
  size,
  modified: 1_700_000_000_000,
  parent: home,
});
const folder = (name) => ({ path: `${home}/${name}`, name, kind: "folder", size: null, modified: null, parent: home });
const browsing = {
  roots: [{ path: home, name: "Home", kind: "folder", size: null, modified: null, parent: null }],
  folders: {
    [home]: [folder("docs"), file("a.txt"), file("b.txt"), file("photos.kzqz")],
    [`${home}/docs`]: [],
  },
};
const isolate = (text) => `\u2068${text}\u2069`;
const failed = (kind, message) => ({ kind: "failed", failure: { kind, message } });

// Fills the Extract page for a dropped archive that needs a passphrase.
async function readyToExtract(page, session, archive = `${home}/photos.kzqz`) {
  await waitForCall(page, "launch");
  await drop(page, session, [archive]);
  await main(page).getByRole("list", { name: "Archive" }).waitFor();
  await main(page).locator("#open-passphrase").fill("alpha beta gamma");
}

// The part of an element that lies inside the window, as a share of its height (1 when all of it shows).
const shareInView = (locator) =>
  locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const shown = Math.min(box.bottom, window.innerHeight) - Math.max(box.top, 0);
    return box.height === 0 ? 0 : Math.max(0, shown) / box.height;
  });

// A wrong passphrase is typed again: the focus goes back to its field.
const passphraseFocused = (page) => page.waitForFunction(() => document.activeElement?.id === "open-passphrase");

describe("when a job ends", () => {
  it("brings a wrong passphrase into view, with the backend's sentence under the next step, and the focus back to the field", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await readyToExtract(page, session);
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      await focusLandsOn(page, "div job-running");
      const job = await lastChannel(session, "start_open");
      await send(
        page,
        job,
        failed("wrongPassphrase", "The passphrase does not open this file. Check it and try again."),
      );
      const result = main(page).getByTestId("job-result");
      await result.getByText("Wrong passphrase").waitFor();
      await passphraseFocused(page);
      assert.equal(await shareInView(result), 1, "the whole failure is in the window");
      assert.deepEqual(await result.locator("[data-variant] .text-sm > p").allTextContents(), [
        "Check the passphrase and try again. A lost passphrase cannot be recovered.",
        "The passphrase does not open this file. Check it and try again.",
      ]);

      // Pressing Extract again from the keyboard: the new failure's sentence takes the old one's place.
      await main(page).getByRole("button", { name: "Extract", exact: true }).focus();
      await page.keyboard.press("Enter");
      await waitForCall(page, "start_open", 2);
      await focusLandsOn(page, "div job-running");
      const sentence =
        "The passphrase does not open this file, or the file is damaged. Check the passphrase first; if it is right, ask the sender for a new copy.";
      await send(page, await lastChannel(session, "start_open"), failed("wrongPassphrase", sentence));
      await result.getByText(sentence).waitFor();
      await passphraseFocused(page);
    });
  });

  it("brings a finished job into view and gives it the focus", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await readyToExtract(page, session);
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      const job = await lastChannel(session, "start_open");
      await send(page, job, {
        kind: "done",
        paths: [`${home}/photos`],
        bytes: 5000,
        files: 3,
        sha256: digest,
        archiveBytes: 4000,
      });
      const result = main(page).getByTestId("job-result");
      await result.getByText("Extracted", { exact: true }).waitFor();
      await focusLandsOn(page, "div job-result");
      const top = await result.evaluate((element) => element.getBoundingClientRect().top);
      assert.ok(
        top >= 0 && top < (await page.evaluate(() => window.innerHeight)),
        `the result starts in the window (${top})`,
      );
      // Extract another takes the result away; the focus goes to the top of the page.
      await main(page).getByRole("button", { name: "Extract another" }).click();
      await focusLandsOn(page, "h1 Extract");
    });
  });

  it("gives the focus to a generated passphrase when the job is done, before the result and its mails", async () => {
    const scenario = { launch: { action: "protect", paths: [`${home}/a.txt`], classic: false } };
    await withPage(scenario, "#protect", async (page, session) => {
      await page.setViewportSize({ width: 640, height: 480 });
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect");
      await focusLandsOn(page, "div job-running");
      await send(page, await lastChannel(session, "start_protect"), {
        kind: "done",
        paths: [`${home}/a.kzqz`],
        bytes: 5000,
        files: 1,
        sha256: digest,
        archiveBytes: 4000,
      });
      await main(page).getByText("Encrypted", { exact: true }).waitFor();
      await focusLandsOn(page, "label Passphrase, shown once");
      assert.equal(await shareInView(main(page).getByText("Passphrase, shown once", { exact: true })), 1);
      // Nothing is selected until the user goes on: the next stop is the box, then its Copy button.
      assert.equal(await page.evaluate(() => String(window.getSelection())), "");
      await page.keyboard.press("Tab");
      assert.equal(await page.evaluate(() => document.activeElement?.id), "shown-passphrase");
      await page.keyboard.press("Tab");
      await focusLandsOn(page, "button Copy passphrase");
    });
  });

  it("leaves the focus alone when the job ends on the page that is not shown", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await readyToExtract(page, session);
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      await page.getByRole("link", { name: "Notices" }).click();
      await page.getByRole("heading", { level: 1, name: "Notices" }).waitFor();
      await page.getByRole("link", { name: "Notices" }).focus();
      await send(
        page,
        await lastChannel(session, "start_open"),
        failed(
          "damaged",
          "The file is damaged, incomplete or has been changed (the header is cut short). Ask the sender for a new copy.",
        ),
      );
      await page.waitForTimeout(200);
      await focusLandsOn(page, "a Notices");
    });
  });
});

describe("Cancel on the page", () => {
  it("reaches cancel_job for the job, pressed before and after the start answered", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/report.pdf`]);
      await holdAnswers(page, "start_protect");
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect");
      const cancel = main(page).getByRole("button", { name: "Cancel" });
      await cancel.click();
      await page.waitForTimeout(100);
      assert.deepEqual(await callsTo(session, "cancel_job"), [], "no job to cancel before the start answers");
      await settle(page, "start_protect", 0, "resolve", { job: 7, output: `${home}/report.kzqz`, passphrase: null });
      await waitForCall(page, "cancel_job");
      assert.deepEqual(
        (await callsTo(session, "cancel_job")).map((c) => c.args),
        [{ job: 7 }],
      );
      await send(
        page,
        await lastChannel(session, "start_protect"),
        failed("cancelled", "Cancelled. Nothing was written."),
      );
      const result = main(page).getByTestId("job-result");
      await result.getByText("Cancelled", { exact: true }).waitFor();
      assert.equal(await result.textContent(), "CancelledNothing was written.Cancelled. Nothing was written.");
      await focusLandsOn(page, "div job-result");

      // A second job, cancelled once it runs.
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await waitForCall(page, "start_protect", 2);
      await settle(page, "start_protect", 1, "resolve", { job: 8, output: `${home}/report.kzqz`, passphrase: null });
      await main(page).getByRole("progressbar", { name: "Encrypt progress" }).waitFor();
      await page.waitForTimeout(50);
      await cancel.click();
      await waitForCall(page, "cancel_job", 2);
      assert.deepEqual(
        (await callsTo(session, "cancel_job")).map((c) => c.args),
        [{ job: 7 }, { job: 8 }],
      );
    });
  });
});

describe("the keyboard on the Extract page", () => {
  it("starts the job with Enter in the passphrase field only when Extract is enabled", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await waitForCall(page, "launch");
      const passphrase = main(page).locator("#open-passphrase");
      await passphrase.fill("alpha beta gamma");
      await passphrase.press("Enter");
      await drop(page, session, [`${home}/photos.kzqz`]);
      await main(page).getByRole("list", { name: "Archive" }).waitFor();
      await passphrase.fill("");
      await passphrase.press("Enter");
      await page.waitForTimeout(200);
      assert.deepEqual(await callsTo(session, "start_open"), [], "no job without an archive or a passphrase");
      await passphrase.fill("alpha beta gamma");
      await passphrase.press("Enter");
      await waitForCall(page, "start_open");
      assert.deepEqual((await callsTo(session, "start_open"))[0].args.request, {
        archive: `${home}/photos.kzqz`,
        passphrase: "alpha beta gamma",
        into: null,
      });
      await focusLandsOn(page, "div job-running");
    });
  });

  it("shows a mistyped fingerprint at its field and starts nothing until it is right", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await readyToExtract(page, session);
      const field = main(page).getByLabel("Expected fingerprint (optional)");
      const extract = main(page).getByRole("button", { name: "Extract", exact: true });
      const problem = "The fingerprint should be 64 hex digits (0-9, a-f). Check what you pasted.";
      await field.fill(digest.slice(1));
      const error = main(page).locator("#open-fingerprint-error");
      assert.equal(await error.textContent(), problem);
      assert.equal(await error.getAttribute("role"), "alert");
      assert.equal(await field.getAttribute("aria-invalid"), "true");
      assert.match(await field.getAttribute("aria-describedby"), /open-fingerprint-error/);
      assert.equal(await extract.isEnabled(), false);
      await field.press("Enter");
      await page.waitForTimeout(200);
      assert.deepEqual(await callsTo(session, "start_open"), []);
      // In groups with colons and in capitals it is the same fingerprint.
      await field.fill(digest.toUpperCase().match(/.{2}/g).join(":"));
      assert.equal(await error.count(), 0);
      assert.equal(await extract.isEnabled(), true);
      await field.press("Enter");
      await waitForCall(page, "start_open");
      assert.equal(
        (await callsTo(session, "start_open"))[0].args.request.expectedSha256,
        digest.toUpperCase().match(/.{2}/g).join(":"),
      );
    });
  });
});

describe("the focus when its control goes away", () => {
  it("moves to the next row, then the empty text, as paths are removed", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/a`, `${home}/b`, `${home}/c`]);
      const files = main(page).getByRole("list", { name: "Files and folders" });
      await files.waitFor();
      const remove = (name) => main(page).getByRole("button", { name: `Remove ${isolate(`${home}/${name}`)}` });
      await remove("b").click();
      assert.deepEqual(await files.locator("li > span").allTextContents(), [`${home}/a`, `${home}/c`]);
      await focusLandsOn(page, `button Remove ${isolate(`${home}/c`)}`);
      await page.keyboard.press("Enter");
      await focusLandsOn(page, `button Remove ${isolate(`${home}/a`)}`);
      await page.keyboard.press("Enter");
      await focusLandsOn(page, "p Nothing chosen yet. Choose files or a folder to encrypt.");
      assert.equal(await files.count(), 0);
    });
  });

  // The row that takes the removed one's place: the next one, or the one before at the end.
  for (const [removed, next] of [
    ["a", "b"],
    ["b", "c"],
    ["c", "b"],
  ]) {
    it(`moves from the removed row ${removed} of a, b, c to ${next}`, async () => {
      await withPage({}, "#protect", async (page, session) => {
        await waitForCall(page, "launch");
        await drop(page, session, [`${home}/a`, `${home}/b`, `${home}/c`]);
        await main(page).getByRole("list", { name: "Files and folders" }).waitFor();
        await main(page)
          .getByRole("button", { name: `Remove ${isolate(`${home}/${removed}`)}` })
          .press("Enter");
        await focusLandsOn(page, `button Remove ${isolate(`${home}/${next}`)}`);
      });
    });
  }

  it("goes to the top of the page after Encrypt more is confirmed", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/report.pdf`]);
      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await main(page).getByLabel("Passphrase, shown once").waitFor();
      await send(page, await lastChannel(session, "start_protect"), {
        kind: "done",
        paths: [`${home}/report.kzqz`],
        bytes: 10,
        files: 1,
        sha256: digest,
        archiveBytes: 20,
      });
      await focusLandsOn(page, "label Passphrase, shown once");
      await main(page).getByRole("button", { name: "Encrypt more" }).focus();
      await page.keyboard.press("Enter");
      const dialog = page.getByRole("dialog", { name: "Have you saved the passphrase?" });
      await dialog.getByRole("button", { name: "Go back" }).press("Enter");
      await dialog.waitFor({ state: "detached" });
      await focusLandsOn(page, "button Encrypt more");
      await page.keyboard.press("Enter");
      await dialog.getByRole("button", { name: "I have saved it" }).click();
      await dialog.waitFor({ state: "detached" });
      await main(page).getByText("Nothing chosen yet. Choose files or a folder to encrypt.").waitFor();
      await focusLandsOn(page, "h1 Encrypt");
    });
  });

  it("goes to the heading of the page a palette command showed", async () => {
    await withPage({}, "#protect", async (page) => {
      await choose(page, "Type my own");
      await main(page).locator("#own-passphrase").focus();
      await page.keyboard.press("Control+k");
      const palette = page.getByRole("dialog", { name: "Command palette" });
      await palette.getByRole("searchbox").fill("notices");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await palette.waitFor({ state: "detached" });
      await focusLandsOn(page, "h1 Notices");
    });
  });
});

describe("the built-in browser from the pages", () => {
  it("adds the files picked on Encrypt and gives the focus back to the button that opened it", async () => {
    await withPage(browsing, "#protect", async (page) => {
      await main(page).getByRole("button", { name: "Browse files here" }).click();
      const panel = main(page).getByRole("group", { name: "Choose files to encrypt" });
      await panel.getByRole("status").getByText("4 items").waitFor();
      const grid = panel.getByRole("grid", { name: "Files" });
      // Picking files: the folder can still be opened and is not marked disabled.
      assert.equal(await grid.getByRole("row", { name: /docs/ }).getAttribute("aria-disabled"), null);
      await grid.getByRole("row", { name: /a\.txt/ }).click();
      await grid.getByRole("row", { name: /photos\.kzqz/ }).click({ modifiers: ["Control"] });
      await main(page).getByRole("button", { name: "Use selection" }).click();
      const files = main(page).getByRole("list", { name: "Files and folders" });
      await files.waitFor();
      assert.deepEqual(await files.locator("li > span").allTextContents(), [`${home}/a.txt`, `${home}/photos.kzqz`]);
      assert.equal(await panel.count(), 0);
      await focusLandsOn(page, "button Browse files here");

      await main(page).getByRole("button", { name: "Browse folders here" }).click();
      const folders = main(page).getByRole("group", { name: "Choose a folder" });
      await folders.getByRole("status").getByText("4 items").waitFor();
      assert.equal(await folders.getByRole("row", { name: /a\.txt/ }).getAttribute("aria-disabled"), "true");
      assert.equal(await folders.getByRole("row", { name: /docs/ }).getAttribute("aria-disabled"), null);
      await main(page).getByRole("button", { name: "Close browser" }).click();
      assert.equal(await folders.count(), 0);
      await focusLandsOn(page, "button Browse folders here");
    });
  });

  it("chooses the archive and the folder on Extract", async () => {
    await withPage(browsing, "#unlock", async (page, session) => {
      await main(page).getByRole("button", { name: "Browse for the archive here" }).click();
      const panel = main(page).getByRole("group", { name: "Choose the archive to extract" });
      await panel
        .getByRole("grid", { name: "Files" })
        .getByRole("row", { name: /photos\.kzqz/ })
        .click();
      await main(page).getByRole("button", { name: "Use selection" }).click();
      await main(page).getByRole("list", { name: "Archive" }).getByText(`${home}/photos.kzqz`).waitFor();
      await waitForCall(page, "inspect_archive");
      assert.deepEqual((await callsTo(session, "inspect_archive")).at(-1).args, { archive: `${home}/photos.kzqz` });
      await focusLandsOn(page, "button Browse for the archive here");

      await choose(page, "Another folder");
      await main(page).getByRole("button", { name: "Browse for the folder here" }).click();
      const folders = main(page).getByRole("group", { name: "Choose a folder" });
      await folders.getByRole("status").getByText("4 items").waitFor();
      // The folder shown is the choice before anything is clicked.
      await main(page).getByRole("button", { name: "Use selection" }).click();
      await main(page).getByRole("list", { name: "Extract into" }).getByText(home, { exact: true }).waitFor();
      await focusLandsOn(page, "button Browse for the folder here");
      await main(page).locator("#open-passphrase").fill("alpha beta gamma");
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      assert.deepEqual((await callsTo(session, "start_open"))[0].args.request, {
        archive: `${home}/photos.kzqz`,
        passphrase: "alpha beta gamma",
        into: home,
      });
    });
  });
});

describe("names as the page shows them", () => {
  const trick = `${home}/invoice\u202Efdp.exe`;
  const shownTrick = `${home}/invoice\\u{202e}fdp.exe`;

  it("writes out the controls in a name and keeps each name apart from the words around it", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [trick, `${home}/photo\u202Egpj.kzqz`]);
      const notice = page.getByRole("alert").filter({ hasText: "Archives were not extracted" });
      assert.equal(
        await notice.innerText(),
        `Archives were not extracted: ${isolate(`${home}/photo\\u{202e}gpj.kzqz`)}. Drop an archive on its own to extract it.`,
      );
      // The sentence still ends at the right-hand end of its last line: nothing in it was turned around.
      const ends = await notice
        .locator("p")
        .first()
        .evaluate((p) => {
          const text = p.firstChild;
          const last = document.createRange();
          last.setStart(text, text.length - 1);
          last.setEnd(text, text.length);
          const period = last.getBoundingClientRect();
          const whole = document.createRange();
          whole.selectNodeContents(p);
          const line = [...whole.getClientRects()].filter((r) => Math.abs(r.top - period.top) < 2 && r.width > 0);
          return { right: Math.max(...line.map((r) => r.right)), period: period.right };
        });
      assert.ok(Math.abs(ends.right - ends.period) < 1, `the final period ends the line (${JSON.stringify(ends)})`);

      const files = main(page).getByRole("list", { name: "Files and folders" });
      assert.deepEqual(await files.locator("li > span").allInnerTexts(), [shownTrick]);
      assert.equal(await files.locator("li > span > bdi").count(), 1);

      await main(page).getByRole("button", { name: "Encrypt", exact: true }).click();
      await main(page)
        .getByText(`${isolate("invoice\\u{202e}fdp.exe")}, .kzqz`)
        .waitFor();
      await send(page, await lastChannel(session, "start_protect"), {
        kind: "done",
        paths: [trick],
        bytes: 10,
        files: 1,
        sha256: null,
        archiveBytes: null,
      });
      const done = main(page).getByTestId("job-result").locator("li");
      assert.deepEqual(await done.allInnerTexts(), [shownTrick]);
      assert.equal(
        await main(page).evaluate((m) => m.textContent.includes("\u202E")),
        false,
        "no raw override on the page",
      );
    });
  });

  it("shows an archive from a mail with its controls written out", async () => {
    const replies = {
      read_emails: {
        value: { archive: `/tmp/parcelry-mail-x/${"invoice\u202Efdp.exe"}.zip`, passphrase: "alpha", sha256: null },
      },
    };
    await withPage({ replies }, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await drop(page, session, [`${home}/both.eml`]);
      const archive = main(page).getByRole("list", { name: "Archive" });
      await archive.waitFor();
      assert.deepEqual(await archive.locator("li > span").allInnerTexts(), ["invoice\\u{202e}fdp.exe.zip"]);
    });
  });
});

describe("what the page keeps of dropped mails", () => {
  const mailed = "/tmp/parcelry-mail-x/a.kzqz";

  it("lets go of a mailed archive once the mails are forgotten after its job", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await waitForCall(page, "launch");
      await holdAnswers(page, "read_emails");
      await drop(page, session, [`${home}/both.eml`]);
      await settle(page, "read_emails", 0, "resolve", {
        archive: mailed,
        passphrase: "alpha beta gamma",
        sha256: null,
      });
      await main(page).getByRole("list", { name: "Archive" }).getByText("a.kzqz", { exact: true }).waitFor();
      await page.evaluate(() => {
        window.__answers.pick_folder = () => Promise.resolve("/home/u/received");
        window.__answers.start_open = (args) => Promise.resolve({ job: 9, into: args.request.into });
      });
      await main(page).getByRole("button", { name: "Choose folder" }).click();
      await main(page).getByRole("list", { name: "Extract into" }).getByText("/home/u/received").waitFor();
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      const forgets = (await callsTo(session, "forget_emails")).length;
      await send(page, await lastChannel(session, "start_open"), {
        kind: "done",
        paths: ["/home/u/received/a"],
        bytes: 1,
        files: 1,
        sha256: null,
        archiveBytes: null,
      });
      await waitForCall(page, "forget_emails", forgets + 1);
      await main(page)
        .getByText(`${isolate("a.kzqz")} into ${isolate("/home/u/received")}`)
        .waitFor();

      // A passphrase mail dropped now, without Extract another: the deleted attachment is not the archive.
      await drop(page, session, [`${home}/passphrase.eml`]);
      await settle(page, "read_emails", 1, "resolve", { archive: null, passphrase: "other words", sha256: null });
      await main(page).getByText("Passphrase filled in. Now drop the email that has the file.").waitFor();
      await main(page).getByText("No archive chosen yet. Choose a .kzqz or .zip file to extract.").waitFor();
      assert.equal(await main(page).getByRole("button", { name: "Extract", exact: true }).isEnabled(), false);
    });
  });

  it("forgets mails dropped while a job runs on an ordinary archive", async () => {
    await withPage({}, "#unlock", async (page, session) => {
      await readyToExtract(page, session);
      await main(page).getByRole("button", { name: "Extract", exact: true }).click();
      await waitForCall(page, "start_open");
      const forgets = (await callsTo(session, "forget_emails")).length;
      await page.evaluate((archive) => {
        window.__answers.read_emails = () => Promise.resolve({ archive, passphrase: "alpha", sha256: null });
      }, mailed);
      await drop(page, session, [`${home}/both.eml`]);
      await waitForCall(page, "forget_emails", forgets + 1);
      await send(page, await lastChannel(session, "start_open"), {
        kind: "done",
        paths: [`${home}/photos`],
        bytes: 1,
        files: 1,
        sha256: null,
        archiveBytes: null,
      });
      await main(page).getByRole("button", { name: "Extract another" }).click();
      await main(page).getByText("No archive chosen yet. Choose a .kzqz or .zip file to extract.").waitFor();
      assert.equal(await main(page).getByText("Filled in from the emails. Choose a folder, then extract.").count(), 0);
      assert.equal(await main(page).locator("#open-passphrase").inputValue(), "");
    });
  });
});

describe("what a screen reader is told", () => {
  it("names each radio by its label and describes it by its own words", async () => {
    await withPage({}, "#protect", async (page) => {
      await main(page).getByRole("radio", { name: ".zip" }).waitFor();
      const cdp = await page.context().newCDPSession(page);
      const { nodes } = await cdp.send("Accessibility.getFullAXTree");
      const radios = nodes
        .filter((node) => node.role?.value === "radio" && !node.ignored)
        .map((node) => [node.name?.value, node.description?.value ?? ""]);
      assert.deepEqual(radios, [
        [".kzqz", "Recommended. Strongest encryption, file names hidden. Extract it with Nebbet."],
        [".zip", "An AES .zip. Opens in Nebbet or 7-Zip. Weaker encryption, and file names stay visible."],
        ["Generate one (recommended)", ""],
        ["Type my own", ""],
      ]);
      const ids = await page.evaluate(() => [...document.querySelectorAll("[id]")].map((element) => element.id));
      assert.equal(new Set(ids).size, ids.length, "no id is used twice");
    });
  });
});
