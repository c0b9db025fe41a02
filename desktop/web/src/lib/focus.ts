// Keeping the keyboard focus somewhere useful when the control that held it goes away: a button that
// closes its own panel, a row that removes itself, a form that gives way to a running job. Left alone,
// the focus falls to the document and the next Tab starts again at the top of the window.

// Laid out and drawn: connected, and not inside something hidden.
export function isShown(element: Element): boolean {
  return element.isConnected && element.getClientRects().length > 0;
}

// A control that turned itself off still holds the focus for a moment, but no key reaches it any more.
function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !isShown(active) || active.matches(":disabled");
}

const nextFrame = (run: () => void) => {
  if (typeof window.requestAnimationFrame === "function") window.requestAnimationFrame(run);
  else window.setTimeout(run, 16);
};

// Once the page has redrawn, moves the focus to what `target` finds, but only when the focus was lost
// on the way. A closing dialog gives the focus back one frame after it goes; waiting two frames lets it
// do that first, and whatever it or the user chose meanwhile stays.
export function focusWhenLost(target: () => HTMLElement | null | undefined): void {
  nextFrame(() =>
    nextFrame(() => {
      if (!focusIsLost()) return;
      const element = target();
      if (element && isShown(element)) element.focus();
    }),
  );
}

// The heading of the page that is shown, where the work continues after a page was left or started over.
export function shownPageHeading(): HTMLElement | null {
  const headings = [...document.querySelectorAll<HTMLElement>("#main-content h1")];
  return headings.find(isShown) ?? document.getElementById("main-content");
}
