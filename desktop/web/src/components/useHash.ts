import { useSyncExternalStore } from "react";

function subscribe(onChange: () => void) {
  window.addEventListener("hashchange", onChange);
  window.addEventListener("popstate", onChange);
  return () => {
    window.removeEventListener("hashchange", onChange);
    window.removeEventListener("popstate", onChange);
  };
}

// The location's hash, re-read whenever it changes or the history moves.
export function useHash(): string {
  return useSyncExternalStore(subscribe, () => window.location.hash);
}

// Moves to a route of this page. Only the hash changes, so the document (and whatever is typed or
// shown in it) stays.
export function goTo(href: string) {
  if (href.startsWith("#") && window.location.hash !== href) {
    window.location.hash = href;
  }
}
