// Driving the built page against the fake host: sending drops and job events, holding answers back,
// and reading where the keyboard focus is.
import assert from "node:assert/strict";
import { openPage } from "./harness.mjs";

// Runs body on a fresh page and fails the test on any console error, policy violation or outside request.
export async function withPage(browser, server, scenario, hash, body, options) {
  const session = await openPage(browser.context, server.origin, scenario, hash, options);
  try {
    await body(session.page, session);
  } finally {
    const problems = await session.finish();
    assert.deepEqual(problems, [], "no console error, policy violation or outside request");
  }
}

export const main = (page) => page.locator("#main-content");
export const callsTo = async (session, command) => (await session.calls()).filter((call) => call.command === command);
export const lastChannel = async (session, command) => {
  const found = await callsTo(session, command);
  return found[found.length - 1].args.onEvent.__nebbetChannel;
};
export const send = (page, channel, message) => page.evaluate(([id, m]) => window.__send(id, m), [channel, message]);
export const drop = async (page, session, paths) =>
  send(page, await lastChannel(session, "watch_drag_drop"), { kind: "drop", paths });
// React Aria draws its own radio over the hidden input, so a choice is made by clicking its words.
export const choose = (page, label) => main(page).getByText(label, { exact: true }).click();
export const waitForCall = (page, command, count = 1) =>
  page.waitForFunction(([c, n]) => window.__calls.filter((call) => call.command === c).length >= n, [command, count]);

// Makes the next calls of a command wait until the test settles them: window.__pending[command] holds
// one {resolve, reject, args} per call, in order.
export const holdAnswers = (page, command) =>
  page.evaluate((c) => {
    window.__pending = window.__pending ?? {};
    window.__pending[c] = [];
    window.__answers[c] = (args) =>
      new Promise((resolve, reject) => window.__pending[c].push({ resolve, reject, args }));
  }, command);
export const settle = (page, command, index, how, value) =>
  page.evaluate(([c, i, h, v]) => window.__pending[c][i][h](v), [command, index, how, value]);

// Where the focus is, in words: "document" when it fell to the page itself, else the element's tag and
// its test id, accessible label or text.
function describeFocus() {
  const active = document.activeElement;
  if (active === null || active === document.body) return "document";
  const words = active.dataset.testid ?? active.getAttribute("aria-label") ?? active.textContent?.trim() ?? "";
  return `${active.tagName.toLowerCase()} ${words}`;
}

export const focused = (page) => page.evaluate(describeFocus);

// Waits until the focus is where it should be (the page moves it a frame or two after the change, which
// may take a while on a loaded machine).
export async function focusLandsOn(page, want) {
  const until = Date.now() + 240_000;
  let now = await focused(page);
  while (now !== want && Date.now() < until) {
    await page.waitForTimeout(50);
    now = await focused(page);
  }
  assert.equal(now, want, "where the focus is");
}
