import { useEffect, useLayoutEffect, useMemo, useRef } from "react";
import { Button as AriaButton, Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { Name, visibleText } from "../lib/display";
import { titleWhenCut } from "./dom";
import { FolderIcon } from "./entryIcons";
import type { BrowserLabels } from "./model";
import type { FolderCache } from "./useFolderCache";

export interface TrailProps {
  cache: FolderCache;
  current: string | null;
  // Without the tree beside the listing, the trail starts with a menu of the roots.
  rootsMenu: boolean;
  labels: BrowserLabels;
  onOpen: (folder: string) => void;
  onUp: () => void;
}

// The bar over the listing: up one folder, and the way from the root down to the current folder.
export function Trail({ cache, current, rootsMenu, labels, onOpen, onUp }: TrailProps) {
  const { roots, listings, ancestry, nameOf } = cache;
  const chain = useMemo(
    () => (current === null ? [] : ancestry(current).reverse()),
    // The parents are read from the cache that the listings fill, so a new listing redraws the trail,
    // though the memo does not read the listings itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [current, ancestry, listings],
  );
  const atRoot = current === null || cache.isRoot(current);
  const list = useRef<HTMLOListElement>(null);

  // The trail is the only sign of where the browser is: when it is longer than its bar, the end with the
  // current folder stays in view and the way from the root gives way at the start.
  useLayoutEffect(() => {
    if (list.current) list.current.scrollLeft = list.current.scrollWidth;
  }, [chain]);
  useEffect(() => {
    const element = list.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      element.scrollLeft = element.scrollWidth;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  return (
    <div className="flex min-w-0 items-center gap-2">
      <button
        type="button"
        onClick={onUp}
        disabled={atRoot}
        className="shrink-0 rounded border border-control px-2 py-1 outline-none enabled:hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary disabled:opacity-45"
      >
        {labels.up}
      </button>
      <nav aria-label={labels.path} className="min-w-0 flex-1 overflow-hidden">
        {/* The list clips what overflows it, so it keeps room for a focus ring around its buttons. */}
        <ol ref={list} className="m-0 flex list-none items-center gap-1 overflow-x-auto p-0.5 whitespace-nowrap">
          {rootsMenu && roots.status === "ready" && roots.paths.length > 0 && (
            // Without the tree, the trail is the way to the other roots.
            <li className="flex items-center gap-1">
              <MenuTrigger>
                <AriaButton className="rounded border border-control px-1.5 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary">
                  {labels.root}
                  <span aria-hidden="true"> ▾</span>
                </AriaButton>
                <Popover className="min-w-40 rounded-md border border-line bg-surface-raised text-sm text-ink shadow-overlay">
                  <Menu
                    aria-label={labels.root}
                    onAction={(key) => onOpen(String(key))}
                    className="max-h-64 overflow-auto p-1 outline-none"
                  >
                    {roots.paths.map((path) => (
                      <MenuItem
                        key={path}
                        id={path}
                        textValue={visibleText(nameOf(path))}
                        className="relative flex cursor-default items-center gap-2 rounded px-2 py-1 outline-none data-[focused]:state-mark data-[focused]:bg-primary-soft data-[focused]:text-primary"
                      >
                        <FolderIcon />
                        <span>
                          <Name text={nameOf(path)} />
                        </span>
                      </MenuItem>
                    ))}
                  </Menu>
                </Popover>
              </MenuTrigger>
            </li>
          )}
          {chain.map((path, index) => {
            const here = path === current;
            return (
              // The current folder's crumb is never wider than the bar: a longer name gives way at its start,
              // where an ellipsis shows the cut, and says itself whole in a tooltip.
              <li key={path} className={`flex items-center gap-1 ${here ? "max-w-full min-w-0 shrink-0" : ""}`}>
                {/* Not a slash: a root named "/" would read as "/ / tmp". */}
                {index > 0 && (
                  <span aria-hidden="true" className="text-ink-muted">
                    ›
                  </span>
                )}
                <button
                  type="button"
                  aria-current={here ? "location" : undefined}
                  onClick={() => onOpen(path)}
                  onPointerEnter={here ? titleWhenCut : undefined}
                  className={`scroll-mx-1 rounded px-1 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary aria-[current]:font-semibold ${
                    here ? "min-w-0 overflow-hidden text-ellipsis [direction:rtl]" : ""
                  }`}
                >
                  <Name text={nameOf(path)} />
                </button>
              </li>
            );
          })}
        </ol>
      </nav>
    </div>
  );
}
