import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { appConfig, launchBrowser, openPage, startServer } from "./harness.mjs";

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

async function withPage(scenario, hash, body) {
  const session = await openPage(browser.context, server.origin, scenario, hash);
  try {
    await body(session.page, session);
  } finally {
    const problems = await session.finish();
    assert.deepEqual(problems, [], "no console error, policy violation or outside request");
  }
}

const hashOf = (page) => page.evaluate(() => window.location.hash);
const main = (page) => page.locator("#main-content");

describe("the page shell in chromium", () => {
  it("serves exactly the built document under the policy", async () => {
    const response = await fetch(`${server.origin}/`);
    assert.match(response.headers.get("content-security-policy"), /default-src 'self'/);
    const html = await response.text();
    assert.match(html, /<html lang="en">/);
    assert.match(html, /<title>Nebbet<\/title>/);
  });

  it("stands in for the program's commands, no more and no fewer", async () => {
    await withPage({}, "", async (page) => {
      const answered = await page.evaluate(() => Object.keys(window.__answers));
      assert.deepEqual(answered.sort(), [...appConfig.commands].sort());
    });
  });

  it("opens Encrypt with the launch paths and .zip for an encrypt-zip start", async () => {
    const launch = { action: "protect", paths: ["/home/u/report.pdf", "/home/u/photos"], classic: true };
    await withPage({ launch }, "#unlock", async (page, session) => {
      await page.waitForFunction(() => window.location.hash === "#protect");
      const files = main(page).getByRole("list", { name: "Files and folders" });
      await files.waitFor();
      assert.deepEqual(await files.getByRole("listitem").locator("span").allTextContents(), [
        "/home/u/report.pdf",
        "/home/u/photos",
      ]);
      assert.equal(
        await main(page)
          .getByRole("radio", { name: /^\.zip/ })
          .isChecked(),
        true,
      );
      assert.equal(
        await main(page)
          .getByRole("radio", { name: /^\.kzqz/ })
          .isChecked(),
        false,
      );
      assert.equal(await page.getByRole("link", { name: "Encrypt" }).getAttribute("aria-current"), "page");
      const order = (await session.calls()).map((call) => call.command);
      assert.deepEqual(order.slice(0, 2), ["watch_drag_drop", "launch"]);
      assert.equal(order.filter((c) => c === "launch").length, 1);
      const watch = (await session.calls())[0];
      assert.equal(typeof watch.args.onEvent.__nebbetChannel, "number");
    });
  });

  it("switches to Extract with the archive for an open start, Encrypt left empty", async () => {
    const launch = { action: "open", paths: ["/home/u/Downloads/photos.kzqz"], classic: false };
    await withPage({ launch }, "", async (page) => {
      await page.waitForFunction(() => window.location.hash === "#unlock");
      await page.getByRole("heading", { level: 1, name: "Extract" }).waitFor();
      await main(page).getByRole("list", { name: "Archive" }).getByText("/home/u/Downloads/photos.kzqz").waitFor();
      assert.equal(await page.getByRole("heading", { level: 1, name: "Encrypt" }).count(), 0, "Encrypt is hidden");
      await page.getByRole("link", { name: "Encrypt" }).click();
      await main(page).getByText("Nothing chosen yet. Choose files or a folder to encrypt.").waitFor();
      assert.equal(
        await main(page)
          .getByRole("radio", { name: /^\.kzqz/ })
          .isChecked(),
        true,
      );
    });
  });

  it("leaves the hash alone and both pages empty when started for nothing", async () => {
    await withPage({}, "#notices", async (page, session) => {
      await page.waitForFunction(() => window.__calls.some((call) => call.command === "launch"));
      await page.getByRole("heading", { level: 1, name: "Notices" }).waitFor();
      assert.equal(await hashOf(page), "#notices");
      await page.getByRole("heading", { level: 2, name: "Encryption" }).waitFor();
      await page
        .getByRole("region", { name: "Passphrase wordlist" })
        .getByText(/https:\/\/www\.eff\.org\/dice/)
        .waitFor();
      assert.equal(await main(page).locator("a").count(), 0, "the notices hold no link that leaves the page");
      await page.getByRole("link", { name: "Extract" }).click();
      await main(page).getByText("No archive chosen yet. Choose a .kzqz or .zip file to extract.").waitFor();
      assert.equal(await page.getByRole("heading", { level: 1, name: "Notices" }).count(), 0);
      // Started for nothing, the page only listens for drops, asks why it was started and says that no
      // passphrase is on screen: no job, no inspection, no mail is forgotten, no picker opens.
      const calls = (await session.calls()).map(({ command, args }) =>
        command === "watch_drag_drop"
          ? [command, Object.keys(args), typeof args.onEvent.__nebbetChannel]
          : [command, args],
      );
      assert.deepEqual(calls, [
        ["watch_drag_drop", ["onEvent"], "number"],
        ["launch", {}],
        ["hold_passphrase", { unsaved: false }],
      ]);
    });
  });

  it("shows Encrypt for a hash that names no page, and when launch is refused", async () => {
    await withPage({ launchRejects: true }, "#elsewhere", async (page) => {
      await page.getByRole("heading", { level: 1, name: "Encrypt" }).waitFor();
      await page.waitForFunction(() => window.__calls.some((call) => call.command === "launch"));
      assert.equal(await hashOf(page), "#elsewhere");
      await main(page).getByText("Nothing chosen yet. Choose files or a folder to encrypt.").waitFor();
    });
  });

  it("keeps what was typed on both pages across a visit to Notices", async () => {
    await withPage({}, "#protect", async (page) => {
      await main(page).getByText("Type my own", { exact: true }).click();
      await page.getByLabel("Your passphrase", { exact: true }).fill("tangerine orbit 42");
      await page.getByRole("link", { name: "Extract" }).click();
      await page.getByLabel("Passphrase", { exact: true }).and(page.locator("#open-passphrase")).fill("open sesame");
      await page.getByRole("link", { name: "Notices" }).click();
      await page.getByRole("heading", { level: 1, name: "Notices" }).waitFor();
      await page.getByRole("link", { name: "Encrypt" }).click();
      assert.equal(await page.getByLabel("Your passphrase", { exact: true }).inputValue(), "tangerine orbit 42");
      await page.goBack(); // Notices
      await page.goBack(); // Extract
      await page.getByRole("heading", { level: 1, name: "Extract" }).waitFor();
      assert.equal(
        await page.getByLabel("Passphrase", { exact: true }).and(page.locator("#open-passphrase")).inputValue(),
        "open sesame",
      );
    });
  });

  it("goes to Encrypt from the product name without reloading the page", async () => {
    await withPage({}, "#notices", async (page) => {
      await page.evaluate(() => {
        window.__stillHere = true;
      });
      await page.getByRole("link", { name: "Nebbet" }).click();
      await page.getByRole("heading", { level: 1, name: "Encrypt" }).waitFor();
      assert.equal(await hashOf(page), "#protect");
      assert.equal(await page.evaluate(() => window.__stillHere), true);
    });
  });

  it("skips to the main content without changing the page", async () => {
    await withPage({}, "#unlock", async (page) => {
      await page.keyboard.press("Tab");
      const skip = page.getByRole("link", { name: "Skip to main content" });
      assert.equal(await skip.evaluate((el) => el === document.activeElement), true, "the skip link comes first");
      await page.keyboard.press("Enter");
      assert.equal(await page.evaluate(() => document.activeElement?.id), "main-content");
      assert.equal(await hashOf(page), "#unlock");
      await page.getByRole("heading", { level: 1, name: "Extract" }).waitFor();
    });
  });

  it("shows the drop prompt between a drag's enter and leave", async () => {
    await withPage({}, "#protect", async (page, session) => {
      await page.waitForFunction(() => window.__calls.some((call) => call.command === "launch"));
      const channel = (await session.calls())[0].args.onEvent.__nebbetChannel;
      const send = (event) => page.evaluate(([id, message]) => window.__send(id, message), [channel, event]);
      const area = page.locator("[data-dropping]");
      assert.equal(await area.getAttribute("data-dropping"), "false");
      await send({ kind: "enter" });
      await page.getByText("Drop files or folders to encrypt them, or an archive to extract it.").waitFor();
      assert.equal(await area.getAttribute("data-dropping"), "true");
      await send({ kind: "leave" });
      await page
        .getByText("Drop files or folders to encrypt them, or an archive to extract it.")
        .waitFor({ state: "detached" });
      assert.equal(await area.getAttribute("data-dropping"), "false");
    });
  });

  it("runs a page command from the palette opened with Ctrl+K", async () => {
    await withPage({}, "#protect", async (page) => {
      await page.keyboard.press("Control+k");
      const palette = page.getByRole("dialog", { name: "Command palette" });
      await palette.waitFor();
      const search = palette.getByRole("searchbox");
      assert.equal(await search.getAttribute("placeholder"), "Type a command or search");
      await search.fill("zzz");
      await palette.getByText("No commands match. Try a different word.").waitFor();
      await search.fill("noti");
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      await page.getByRole("heading", { level: 1, name: "Notices" }).waitFor();
      assert.equal(await hashOf(page), "#notices");
      assert.equal(await palette.count(), 0);

      await page.getByRole("button", { name: "Search commands" }).click();
      await palette.waitFor();
      await palette.getByText("Recent").waitFor();
      await page.keyboard.press("Escape");
      await palette.waitFor({ state: "detached" });
    });
  });
});

describe("the harness itself", () => {
  it("notices a policy violation and an error", async () => {
    const session = await openPage(browser.context, server.origin, {}, "#protect");
    await session.page.evaluate(() => {
      const image = document.createElement("img");
      image.src = "https://example.invalid/pixel.png";
      document.body.append(image);
      console.error("deliberate");
    });
    await session.page.waitForFunction(() => window.__violations.length > 0);
    const problems = await session.finish();
    assert.ok(
      problems.some((p) => p.startsWith("policy violation: img-src")),
      problems.join("\n"),
    );
    assert.ok(problems.includes("console error: deliberate"), problems.join("\n"));
  });
});
