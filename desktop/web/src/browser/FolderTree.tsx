import { useLayoutEffect, useMemo, useRef, type KeyboardEvent } from "react";
import { Name } from "../lib/display";
import { titleWhenCut } from "./dom";
import { FolderIcon } from "./entryIcons";
import { sortEntries, type BrowserEntry } from "./model";
import { maxChain, type FolderCache } from "./useFolderCache";

export interface FolderTreeProps {
  cache: FolderCache;
  label: string;
  expanded: ReadonlySet<string>;
  current: string | null;
  // The one item in the tab order, where the keys go on in the tree.
  focus: string | null;
  onFocus: (path: string) => void;
  onExpand: (path: string, open: boolean) => void;
  onOpen: (path: string) => void;
}

// The roots, and under each expanded folder its child folders by name.
export function FolderTree({ cache, label, expanded, current, focus, onFocus, onExpand, onOpen }: FolderTreeProps) {
  const { roots, listings, entryOf, nameOf } = cache;
  const treeItems = useRef(new Map<string, HTMLElement>());
  const tree = useRef<HTMLUListElement>(null);
  const shownFor = useRef<string | null>(null);

  const treeRows = useMemo(() => {
    const out: { path: string; level: number }[] = [];
    const visit = (path: string, level: number, depth: number) => {
      out.push({ path, level });
      if (!expanded.has(path) || depth >= maxChain) return;
      const children = listings.get(path);
      if (children?.status !== "ready") return;
      const folders = sortEntries(
        children.entries.map(entryOf).filter((entry): entry is BrowserEntry => entry?.kind === "folder"),
        { key: "name", direction: "ascending" },
      );
      for (const folder of folders) visit(folder.path, level + 1, depth + 1);
    };
    if (roots.status === "ready") for (const root of roots.paths) visit(root, 1, 0);
    return out;
  }, [roots, expanded, listings, entryOf]);

  // The current folder comes into view in the tree once it is drawn there: when the browser opens and
  // whenever another folder is opened. Only the tree scrolls, never the page around it.
  const currentDrawn = current !== null && treeRows.some((row) => row.path === current);
  useLayoutEffect(() => {
    if (!currentDrawn || current === null || shownFor.current === current) return;
    const item = treeItems.current.get(current);
    const box = tree.current;
    if (!item || !box) return;
    shownFor.current = current;
    const [itemBox, treeBox] = [item.getBoundingClientRect(), box.getBoundingClientRect()];
    const [top, bottom] = [treeBox.top + box.clientTop, treeBox.top + box.clientTop + box.clientHeight];
    if (itemBox.top < top) box.scrollTop -= top - itemBox.top;
    else if (itemBox.bottom > bottom) box.scrollTop += itemBox.bottom - bottom;
  }, [current, currentDrawn]);

  // A folder not yet listed may have folders in it, so it keeps its arrow until the listing says.
  const hasArrow = (path: string) => {
    const children = listings.get(path);
    if (children?.status !== "ready") return true;
    return children.entries.some((child) => entryOf(child)?.kind === "folder");
  };

  const toggle = (path: string) => onExpand(path, !expanded.has(path));

  const focusTree = (path: string) => {
    onFocus(path);
    treeItems.current.get(path)?.focus();
  };

  const onTreeKey = (event: KeyboardEvent<HTMLElement>, path: string) => {
    const index = treeRows.findIndex((row) => row.path === path);
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    const at = (i: number) => treeRows[Math.max(0, Math.min(treeRows.length - 1, i))]?.path;
    switch (event.key) {
      case "ArrowDown": {
        handled();
        const next = at(index + 1);
        if (next) focusTree(next);
        return;
      }
      case "ArrowUp": {
        handled();
        const next = at(index - 1);
        if (next) focusTree(next);
        return;
      }
      case "Home": {
        handled();
        const next = at(0);
        if (next) focusTree(next);
        return;
      }
      case "End": {
        handled();
        const next = at(treeRows.length - 1);
        if (next) focusTree(next);
        return;
      }
      case "ArrowRight": {
        handled();
        if (!expanded.has(path)) toggle(path);
        else {
          const child = treeRows[index + 1];
          if (child && child.level > (treeRows[index]?.level ?? 0)) focusTree(child.path);
        }
        return;
      }
      case "ArrowLeft": {
        handled();
        if (expanded.has(path)) toggle(path);
        else {
          const level = treeRows[index]?.level ?? 1;
          for (let i = index - 1; i >= 0; i--) {
            if ((treeRows[i]?.level ?? 0) < level) {
              focusTree((treeRows[i] as { path: string }).path);
              break;
            }
          }
        }
        return;
      }
      case "Enter":
      case " ":
        handled();
        onOpen(path);
        return;
    }
  };

  return (
    <ul
      ref={tree}
      role="tree"
      aria-label={label}
      className="m-0 w-1/3 shrink-0 list-none overflow-auto rounded border border-control p-1"
    >
      {treeRows.map(({ path, level }) => {
        const open = expanded.has(path);
        return (
          <li
            key={path}
            ref={(element) => {
              if (element) treeItems.current.set(path, element);
              else treeItems.current.delete(path);
            }}
            role="treeitem"
            aria-level={level}
            aria-expanded={hasArrow(path) ? open : undefined}
            aria-selected={path === current}
            tabIndex={path === focus ? 0 : -1}
            onKeyDown={(event) => onTreeKey(event, path)}
            onClick={(event) => {
              event.stopPropagation();
              onFocus(path);
              onOpen(path);
            }}
            style={{ paddingLeft: `${(level - 1) * 0.9 + 0.25}rem` }}
            className={`relative flex cursor-default items-center gap-1 rounded py-0.5 pr-1 outline-none focus-visible:ring-2 focus-visible:ring-primary ${
              path === current ? "state-mark bg-primary-soft text-primary" : "hover:bg-surface-sunken"
            }`}
          >
            <span
              aria-hidden="true"
              onClick={(event) => {
                event.stopPropagation();
                toggle(path);
              }}
              className="inline-block w-4 shrink-0 text-center text-ink-muted"
            >
              {hasArrow(path) ? (open ? "▾" : "▸") : ""}
            </span>
            <FolderIcon />
            <span className="truncate" onPointerEnter={titleWhenCut}>
              <Name text={nameOf(path)} />
            </span>
          </li>
        );
      })}
    </ul>
  );
}
