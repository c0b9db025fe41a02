import type { PointerEvent } from "react";

// The root font size in pixels: the browser's breakpoints are in rem, so they follow the user's text size.
export const remPixels = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

// A name cut off at the edge of its box says itself in a tooltip.
export function titleWhenCut(event: PointerEvent<HTMLElement>) {
  const element = event.currentTarget;
  if (element.scrollWidth > element.clientWidth) element.title = element.textContent ?? "";
  else element.removeAttribute("title");
}
