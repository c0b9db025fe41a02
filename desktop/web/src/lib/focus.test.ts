import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { focusWhenLost } from "./focus";

// jsdom lays nothing out; every element here counts as drawn.
beforeEach(() => {
  vi.spyOn(Element.prototype, "getClientRects").mockImplementation(
    () => [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList,
  );
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

describe("the focus after its control goes away", () => {
  it.each([
    ["the control is removed", (control: HTMLButtonElement) => control.remove(), "next"],
    ["the control turns itself off", (control: HTMLButtonElement) => (control.disabled = true), "next"],
    ["another control took the focus meanwhile", () => document.getElementById("other")?.focus(), "other"],
  ])("%s", async (_case, change, want) => {
    document.body.innerHTML =
      '<button id="control">Up</button><button id="other">Other</button><div id="next" tabindex="-1"></div>';
    const control = document.getElementById("control") as HTMLButtonElement;
    control.focus();
    change(control);
    focusWhenLost(() => document.getElementById("next"));
    await vi.waitFor(() => expect(document.activeElement?.id).toBe(want));
    // Given time to act, it changes nothing more.
    await new Promise((done) => setTimeout(done, 100));
    expect(document.activeElement?.id).toBe(want);
  });
});
