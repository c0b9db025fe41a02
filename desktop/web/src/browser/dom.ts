import type { PointerEvent } from "react";
import { isolated } from "../lib/display";

// The root font size in pixels: the browser's breakpoints are in rem, so they follow the user's text size.
export const remPixels = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

const cut = (element: Element) => element.scrollWidth > element.clientWidth;

// A name cut off at the edge of its box (or in its middle, where a part of it gives way) says itself in a
// tooltip. The text shown is already made visible; the tooltip keeps it on its own as well.
export function titleWhenCut(event: PointerEvent<HTMLElement>) {
  const element = event.currentTarget;
  const anyCut = cut(element) || [...element.querySelectorAll("*")].some(cut);
  if (anyCut) element.title = isolated(element.textContent ?? "");
  else element.removeAttribute("title");
}
