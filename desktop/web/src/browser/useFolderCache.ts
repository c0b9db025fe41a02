import { useCallback, useEffect, useRef, useState } from "react";
import type { BrowserEntry, BrowserProvider } from "./model";

export type Listing = { status: "loading" } | { status: "ready"; entries: string[] } | { status: "failed" };
export type Roots = { status: "loading" } | { status: "ready"; paths: string[] } | { status: "failed" };

// The deepest walk from a folder up to its root: a bound, so that a provider that names a folder its own
// ancestor cannot hang the page.
export const maxChain = 256;

export interface FolderCache {
  roots: Roots;
  // Each folder asked for so far, by path. A new map whenever one changes, so a redraw can depend on it.
  listings: ReadonlyMap<string, Listing>;
  entryOf: (path: string) => BrowserEntry | undefined;
  nameOf: (path: string) => string;
  isRoot: (path: string) => boolean;
  parentOf: (path: string) => string | undefined;
  // The folder, its parent and so on, up to the root it is under as far as the listings so far know.
  ancestry: (folder: string) => string[];
  // Lists the folder unless it is listed or being listed; a folder that failed is tried again.
  load: (folder: string) => void;
}

// What a browser knows of the provider's folders: the roots (asked for once), the listings asked for, and
// every entry they named. Once the roots are known it lists the first and tells onFirstRoot of it. An
// answer that comes after the browser went away is dropped.
export function useFolderCache(provider: BrowserProvider, onFirstRoot: (path: string) => void): FolderCache {
  const entries = useRef(new Map<string, BrowserEntry>());
  const parents = useRef(new Map<string, string>());
  const [listings, setListings] = useState<ReadonlyMap<string, Listing>>(new Map());
  const listingsRef = useRef(listings);
  listingsRef.current = listings;
  const [roots, setRoots] = useState<Roots>({ status: "loading" });
  const firstRoot = useRef(onFirstRoot);
  firstRoot.current = onFirstRoot;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const entryOf = useCallback((path: string) => entries.current.get(path), []);
  const nameOf = useCallback((path: string) => entries.current.get(path)?.name ?? path, []);
  const parentOf = useCallback((path: string) => entries.current.get(path)?.parent ?? parents.current.get(path), []);

  const isRoot = useCallback(
    (path: string) =>
      (roots.status === "ready" && roots.paths.includes(path)) ||
      (entries.current.get(path)?.parent ?? parents.current.get(path)) === undefined,
    [roots],
  );

  const ancestry = useCallback(
    (folder: string) => {
      const out: string[] = [];
      let at: string | undefined = folder;
      for (let level = 0; at !== undefined && level < maxChain; level++) {
        out.push(at);
        if (roots.status === "ready" && roots.paths.includes(at)) break;
        at = entries.current.get(at)?.parent ?? parents.current.get(at);
      }
      return out;
    },
    [roots],
  );

  const load = useCallback(
    (folder: string) => {
      const state = listingsRef.current.get(folder);
      if (state !== undefined && state.status !== "failed") return;
      const mark = (listing: Listing) =>
        setListings((previous) => {
          const next = new Map(previous);
          next.set(folder, listing);
          listingsRef.current = next;
          return next;
        });
      mark({ status: "loading" });
      provider.listChildren(folder).then(
        (children) => {
          if (!alive.current) return;
          for (const child of children) {
            entries.current.set(child.path, child);
            parents.current.set(child.path, folder);
          }
          mark({ status: "ready", entries: children.map((child) => child.path) });
        },
        () => {
          if (alive.current) mark({ status: "failed" });
        },
      );
    },
    [provider],
  );

  // Start: the roots, then the first of them.
  useEffect(() => {
    provider.roots().then(
      (found) => {
        if (!alive.current) return;
        for (const root of found) entries.current.set(root.path, root);
        setRoots({ status: "ready", paths: found.map((root) => root.path) });
        const first = found[0];
        if (first !== undefined) {
          firstRoot.current(first.path);
          load(first.path);
        }
      },
      () => {
        if (alive.current) setRoots({ status: "failed" });
      },
    );
  }, [provider, load]);

  return { roots, listings, entryOf, nameOf, isRoot, parentOf, ancestry, load };
}
