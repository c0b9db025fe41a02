import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useId,
  useState,
  type KeyboardEvent,
  type MouseEvent,
  type PointerEvent,
} from "react";
import { Button as AriaButton, Menu, MenuItem, MenuTrigger, Popover } from "react-aria-components";
import { formatBytes } from "../lib/format";
import {
  browserLabels,
  sortEntries,
  typeAheadTarget,
  typeText,
  type BrowserEntry,
  type BrowserLabels,
  type BrowserProvider,
  type Sort,
  type SortKey,
  type TypeAhead,
} from "./model";

export interface FileBrowserProps {
  provider: BrowserProvider;
  label: string;
  pick: "file" | "folder";
  multiple?: boolean;
  height?: string;
  labels?: Partial<BrowserLabels>;
  onChange?: (selection: string[]) => void;
}

type Listing = { status: "loading" } | { status: "ready"; entries: string[] } | { status: "failed" };
type Roots = { status: "loading" } | { status: "ready"; paths: string[] } | { status: "failed" };

const rowMargin = 12;
const defaultRowHeight = 28;
const maxChain = 256;
// In root font sizes. The tree takes a third of the browser, so it shows only where the listing beside
// it keeps room for readable names; the date and type columns (25rem with the size) show only where
// the name column still gets 12rem.
const treeFrom = 35;
const allColumnsFrom = 37;
const activeOutline =
  "group-focus/grid:outline group-focus/grid:outline-1 group-focus/grid:-outline-offset-1 group-focus/grid:outline-primary";
const remPixels = () => parseFloat(getComputedStyle(document.documentElement).fontSize) || 16;

// A name cut off at the edge of its box says itself in a tooltip.
function titleWhenCut(event: PointerEvent<HTMLElement>) {
  const element = event.currentTarget;
  if (element.scrollWidth > element.clientWidth) element.title = element.textContent ?? "";
  else element.removeAttribute("title");
}

const providerIds = new WeakMap<BrowserProvider, number>();
let nextProviderId = 1;
function providerKey(provider: BrowserProvider): number {
  let id = providerIds.get(provider);
  if (id === undefined) {
    id = nextProviderId++;
    providerIds.set(provider, id);
  }
  return id;
}

// A browser built on a provider; given another provider it starts over with nothing cached.
export function FileBrowser(props: FileBrowserProps) {
  return <Browser key={providerKey(props.provider)} {...props} />;
}

const sameList = (a: readonly string[], b: readonly string[]) =>
  a.length === b.length && a.every((value, index) => value === b[index]);

function FolderIcon() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false" className="size-4 shrink-0 text-primary" fill="currentColor">
      <path d="M3 6.5A1.5 1.5 0 0 1 4.5 5h4.6l2 2h8.4A1.5 1.5 0 0 1 21 8.5v9a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z" />
    </svg>
  );
}

function FileIcon() {
  return (
    <svg viewBox="0 0 24 24" aria-hidden="true" focusable="false" className="size-4 shrink-0 text-ink-muted" fill="none" stroke="currentColor" strokeWidth="1.6">
      <path d="M7 3h7l4 4v14H7z" />
      <path d="M14 3v4h4" />
    </svg>
  );
}

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

function Browser({
  provider,
  label,
  pick,
  multiple = false,
  height = "20rem",
  labels: overrides,
  onChange,
}: FileBrowserProps) {
  const labels = useMemo(() => ({ ...browserLabels, ...overrides }), [overrides]);
  const entries = useRef(new Map<string, BrowserEntry>());
  const parents = useRef(new Map<string, string>());
  const [listings, setListings] = useState<ReadonlyMap<string, Listing>>(new Map());
  const listingsRef = useRef(listings);
  listingsRef.current = listings;
  const [roots, setRoots] = useState<Roots>({ status: "loading" });
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [current, setCurrent] = useState<string | null>(null);
  const [treeFocus, setTreeFocus] = useState<string | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [active, setActive] = useState(0);
  const [anchor, setAnchor] = useState(0);
  const [sort, setSort] = useState<Sort>({ key: "name", direction: "ascending" });
  const [rowHeight, setRowHeight] = useState(defaultRowHeight);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(320);
  const [showTree, setShowTree] = useState(true);
  const [allColumns, setAllColumns] = useState(true);
  // The header cell the keys are on, when they are on the header row rather than on a row.
  const [headerColumn, setHeaderColumn] = useState<number | null>(null);
  const gridId = useId();
  const typed = useRef<TypeAhead>({ text: "", at: -Infinity });
  const group = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const listingBox = useRef<HTMLDivElement>(null);
  const treeItems = useRef(new Map<string, HTMLElement>());
  const reported = useRef<string[] | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const isRoot = useCallback(
    (path: string) =>
      (roots.status === "ready" && roots.paths.includes(path)) ||
      (entries.current.get(path)?.parent ?? parents.current.get(path)) === undefined,
    [roots],
  );
  const parentOf = (path: string) => entries.current.get(path)?.parent ?? parents.current.get(path);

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

  const expandChain = useCallback((folder: string) => {
    setExpanded((previous) => {
      const next = new Set(previous);
      let at: string | undefined = folder;
      for (let level = 0; at !== undefined && level < maxChain; level++) {
        next.add(at);
        if (roots.status === "ready" && roots.paths.includes(at)) break;
        at = entries.current.get(at)?.parent ?? parents.current.get(at);
      }
      return next;
    });
  }, [roots]);

  const openFolder = useCallback(
    (folder: string) => {
      setCurrent(folder);
      setSelection([]);
      setActive(0);
      setAnchor(0);
      setTreeFocus(folder);
      setHeaderColumn(null);
      load(folder);
      expandChain(folder);
      setScrollTop(0);
      if (grid.current) grid.current.scrollTop = 0;
    },
    [load, expandChain],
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
          setCurrent(first.path);
          setTreeFocus(first.path);
          setExpanded(new Set([first.path]));
          load(first.path);
        }
      },
      () => {
        if (alive.current) setRoots({ status: "failed" });
      },
    );
  }, [provider, load]);

  // Room decides what shows: the browser's width whether the tree fits, the listing's own width whether
  // the date and type columns do. Neither choice changes the width it is made on, so both settle at once.
  useEffect(() => {
    const outer = group.current;
    const inner = listingBox.current;
    if (!outer || !inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const rem = remPixels();
      const outerWidth = outer.clientWidth;
      const innerWidth = inner.clientWidth;
      setShowTree(outerWidth === 0 || outerWidth >= treeFrom * rem);
      setAllColumns(innerWidth === 0 || innerWidth >= allColumnsFrom * rem);
      if (grid.current) setViewHeight(grid.current.clientHeight || 320);
    });
    observer.observe(outer);
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const measured = header.current?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && measured !== rowHeight) setRowHeight(measured);
    if (grid.current && grid.current.clientHeight > 0) setViewHeight(grid.current.clientHeight);
  }, [rowHeight, allColumns]);

  const listing = current === null ? undefined : listings.get(current);
  const rows = useMemo(() => {
    if (listing?.status !== "ready") return [];
    const found = listing.entries
      .map((path) => entries.current.get(path))
      .filter((entry): entry is BrowserEntry => entry !== undefined);
    return sortEntries(found, sort, labels);
  }, [listing, sort, labels]);
  const selectable = useCallback((entry: BrowserEntry | undefined) => entry !== undefined && entry.kind === pick, [pick]);
  const shownKeys: readonly SortKey[] = allColumns ? ["name", "size", "modified", "type"] : ["name", "size"];

  // The choice the caller sees: the selection, or the current folder itself when picking a folder.
  const effective = useMemo(
    () => (pick === "folder" && selection.length === 0 && current !== null ? [current] : selection),
    [pick, selection, current],
  );
  useEffect(() => {
    const last = reported.current;
    if (last === null ? effective.length === 0 : sameList(last, effective)) return;
    reported.current = effective;
    onChange?.(effective);
  }, [effective, onChange]);

  const rangeBetween = (from: number, to: number) => {
    const [low, high] = from <= to ? [from, to] : [to, from];
    return rows.slice(low, high + 1).filter(selectable).map((entry) => entry.path);
  };

  const scrollIntoView = (row: number) => {
    const element = grid.current;
    if (!element) return;
    const top = row * rowHeight;
    const bottom = top + rowHeight;
    const visibleTop = element.scrollTop;
    const visibleBottom = visibleTop + element.clientHeight - rowHeight;
    if (top < visibleTop) element.scrollTop = top;
    else if (bottom > visibleBottom) element.scrollTop = Math.max(0, bottom - element.clientHeight + rowHeight);
  };

  const selectAlone = (row: number) => {
    const entry = rows[row];
    setSelection(selectable(entry) ? [(entry as BrowserEntry).path] : []);
    setAnchor(row);
  };

  const activate = (row: number) => {
    const entry = rows[row];
    if (!entry) return;
    if (entry.kind === "folder") openFolder(entry.path);
    else if (selectable(entry)) {
      setSelection([entry.path]);
      setAnchor(row);
    }
  };

  const goUp = () => {
    if (current === null || isRoot(current)) return;
    const parent = parentOf(current);
    if (parent !== undefined) openFolder(parent);
  };

  const onRowClick = (row: number, event: MouseEvent) => {
    setActive(row);
    setHeaderColumn(null);
    grid.current?.focus();
    const entry = rows[row];
    if (multiple && event.shiftKey) {
      setSelection(rangeBetween(anchor, row));
    } else if (multiple && (event.ctrlKey || event.metaKey)) {
      if (selectable(entry)) {
        const path = (entry as BrowserEntry).path;
        setSelection((previous) =>
          previous.includes(path) ? previous.filter((p) => p !== path) : [...previous, path],
        );
      }
      setAnchor(row);
    } else {
      selectAlone(row);
    }
  };

  const moveTo = (row: number, event: KeyboardEvent) => {
    const target = Math.max(0, Math.min(rows.length - 1, row));
    setActive(target);
    scrollIntoView(target);
    if (multiple && event.shiftKey) setSelection(rangeBetween(anchor, target));
    else if (multiple && (event.ctrlKey || event.metaKey)) return;
    else selectAlone(target);
  };

  const onGridKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const page = Math.max(1, Math.floor(viewHeight / rowHeight) - 2);
    const control = event.ctrlKey || event.metaKey;
    const handled = () => {
      event.preventDefault();
      event.stopPropagation();
    };
    if (event.key === "Backspace" || (event.altKey && event.key === "ArrowLeft")) {
      handled();
      goUp();
      return;
    }
    if (headerColumn !== null) {
      const last = shownKeys.length - 1;
      switch (event.key) {
        case "ArrowLeft":
          handled();
          setHeaderColumn(Math.max(0, headerColumn - 1));
          return;
        case "ArrowRight":
          handled();
          setHeaderColumn(Math.min(last, headerColumn + 1));
          return;
        case "Home":
          handled();
          setHeaderColumn(0);
          return;
        case "End":
          handled();
          setHeaderColumn(last);
          return;
        case "Enter":
        case " ":
          handled();
          sortBy(shownKeys[Math.min(last, headerColumn)] ?? "name");
          return;
        case "ArrowUp":
          handled();
          return;
        case "ArrowDown":
          handled();
          if (rows.length > 0) {
            setHeaderColumn(null);
            moveTo(0, event);
          }
          return;
      }
      // Any other key works on the rows again.
      setHeaderColumn(null);
    }
    if (event.key === "ArrowUp" && (rows.length === 0 || active === 0) && !event.shiftKey) {
      handled();
      setHeaderColumn(0);
      return;
    }
    if (rows.length === 0) return;
    switch (event.key) {
      case "ArrowDown":
        handled();
        moveTo(active + 1, event);
        return;
      case "ArrowUp":
        handled();
        moveTo(active - 1, event);
        return;
      case "Home":
        handled();
        moveTo(0, event);
        return;
      case "End":
        handled();
        moveTo(rows.length - 1, event);
        return;
      case "PageDown":
        handled();
        moveTo(active + page, event);
        return;
      case "PageUp":
        handled();
        moveTo(active - page, event);
        return;
      case " ": {
        handled();
        const entry = rows[active];
        if (multiple) {
          if (selectable(entry)) {
            const path = (entry as BrowserEntry).path;
            setSelection((previous) =>
              previous.includes(path) ? previous.filter((p) => p !== path) : [...previous, path],
            );
          }
        } else {
          selectAlone(active);
        }
        return;
      }
      case "Enter":
        handled();
        activate(active);
        return;
      case "Escape":
        if (selection.length > 0) {
          handled();
          setSelection([]);
        }
        return;
    }
    if (control && event.key.toLowerCase() === "a") {
      if (multiple) {
        handled();
        setSelection(rows.filter(selectable).map((entry) => entry.path));
      }
      return;
    }
    if (event.key.length === 1 && !control && !event.altKey && event.key !== " ") {
      handled();
      const { search, row } = typeAheadTarget(rows, active, typed.current, event.key, Date.now());
      typed.current = search;
      if (row !== null) {
        setActive(row);
        scrollIntoView(row);
        selectAlone(row);
      }
    }
  };

  const sortBy = (key: SortKey) => {
    setSort((previous) =>
      previous.key === key
        ? { key, direction: previous.direction === "ascending" ? "descending" : "ascending" }
        : { key, direction: "ascending" },
    );
    setActive(0);
  };

  // The tree: the roots, and under each expanded folder its child folders by name.
  const treeRows = useMemo(() => {
    const out: { path: string; level: number }[] = [];
    const visit = (path: string, level: number, depth: number) => {
      out.push({ path, level });
      if (!expanded.has(path) || depth >= maxChain) return;
      const children = listings.get(path);
      if (children?.status !== "ready") return;
      const folders = sortEntries(
        children.entries
          .map((child) => entries.current.get(child))
          .filter((entry): entry is BrowserEntry => entry?.kind === "folder"),
        { key: "name", direction: "ascending" },
      );
      for (const folder of folders) visit(folder.path, level + 1, depth + 1);
    };
    if (roots.status === "ready") for (const root of roots.paths) visit(root, 1, 0);
    return out;
  }, [roots, expanded, listings]);

  const hasArrow = (path: string) => {
    const children = listings.get(path);
    if (children?.status !== "ready") return true;
    return children.entries.some((child) => entries.current.get(child)?.kind === "folder");
  };

  const toggle = (path: string) => {
    if (expanded.has(path)) {
      setExpanded((previous) => {
        const next = new Set(previous);
        next.delete(path);
        return next;
      });
    } else {
      load(path);
      setExpanded((previous) => new Set(previous).add(path));
    }
  };

  const focusTree = (path: string) => {
    setTreeFocus(path);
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
        openFolder(path);
        return;
    }
  };

  const chain = useMemo(() => {
    const out: string[] = [];
    let at: string | undefined = current ?? undefined;
    for (let level = 0; at !== undefined && level < maxChain; level++) {
      out.unshift(at);
      if (roots.status === "ready" && roots.paths.includes(at)) break;
      at = entries.current.get(at)?.parent ?? parents.current.get(at);
    }
    return out;
    // The parents are read from the cache that the listings fill, so a new listing redraws the trail.
  }, [current, roots, listings]);

  const nameOf = (path: string) => entries.current.get(path)?.name ?? path;
  const failed = roots.status === "failed" || listing?.status === "failed";
  const loading = roots.status === "loading" || listing === undefined || listing.status === "loading";
  const status = failed
    ? labels.failed
    : loading
      ? labels.loading
      : `${labels.items(rows.length)}${selection.length > 0 ? `, ${labels.selected(selection.length)}` : ""}`;

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - rowMargin);
  const last = Math.min(rows.length, Math.ceil((scrollTop + viewHeight) / rowHeight) + rowMargin);
  // The rows in view, and the active row wherever it is: the listing names it as its active descendant.
  const drawn = rows.slice(first, last).map((entry, offset) => ({ entry, row: first + offset }));
  const activeEntry = rows[active];
  if (activeEntry !== undefined && (active < first || active >= last)) drawn.push({ entry: activeEntry, row: active });
  const columns = allColumns ? "grid-cols-[minmax(0,1fr)_5.5rem_13rem_6.5rem]" : "grid-cols-[minmax(0,1fr)_5.5rem]";
  const arrow = (key: SortKey) => (sort.key === key ? (sort.direction === "ascending" ? " ▴" : " ▾") : "");
  const ariaSort = (key: SortKey) => (sort.key === key ? sort.direction : "none");
  const atRoot = current === null || isRoot(current);
  const rowId = (row: number) => `${gridId}-row-${row}`;
  const columnId = (key: SortKey) => `${gridId}-column-${key}`;
  const headerKey = headerColumn === null ? null : (shownKeys[Math.min(shownKeys.length - 1, headerColumn)] ?? null);
  const activeDescendant = headerKey !== null ? columnId(headerKey) : rows.length > 0 ? rowId(active) : undefined;

  return (
    <div
      ref={group}
      role="group"
      aria-label={label}
      style={{ height }}
      className="flex min-h-0 flex-col gap-2 rounded-md border border-line bg-surface p-2 text-sm"
    >
      <div className="flex min-w-0 items-center gap-2">
        <button
          type="button"
          onClick={goUp}
          disabled={atRoot}
          className="shrink-0 rounded border border-line px-2 py-1 outline-none enabled:hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary disabled:opacity-45"
        >
          {labels.up}
        </button>
        <nav aria-label={labels.path} className="min-w-0 flex-1 overflow-hidden">
          <ol className="m-0 flex list-none items-center gap-1 overflow-x-auto p-0 whitespace-nowrap">
            {!showTree && roots.status === "ready" && roots.paths.length > 0 && (
              // Without the tree, the trail is the way to the other roots.
              <li className="flex items-center gap-1">
                <MenuTrigger>
                  <AriaButton className="rounded border border-line px-1.5 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary">
                    {labels.root}
                    <span aria-hidden="true"> ▾</span>
                  </AriaButton>
                  <Popover className="min-w-40 rounded-md border border-line bg-surface-raised text-sm text-ink shadow-overlay">
                    <Menu
                      aria-label={labels.root}
                      onAction={(key) => openFolder(String(key))}
                      className="max-h-64 overflow-auto p-1 outline-none"
                    >
                      {roots.paths.map((path) => (
                        <MenuItem
                          key={path}
                          id={path}
                          textValue={nameOf(path)}
                          className="flex cursor-default items-center gap-2 rounded px-2 py-1 outline-none data-[focused]:bg-primary-soft data-[focused]:text-primary"
                        >
                          <FolderIcon />
                          <span>{nameOf(path)}</span>
                        </MenuItem>
                      ))}
                    </Menu>
                  </Popover>
                </MenuTrigger>
              </li>
            )}
            {chain.map((path, index) => (
              <li key={path} className="flex items-center gap-1">
                {/* Not a slash: a root named "/" would read as "/ / tmp". */}
                {index > 0 && <span aria-hidden="true" className="text-ink-muted">›</span>}
                <button
                  type="button"
                  aria-current={path === current ? "location" : undefined}
                  onClick={() => openFolder(path)}
                  className="rounded px-1 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary aria-[current]:font-semibold"
                >
                  {nameOf(path)}
                </button>
              </li>
            ))}
          </ol>
        </nav>
      </div>
      <div className="flex min-h-0 flex-1 gap-2">
        {showTree && (
          <ul
            role="tree"
            aria-label={labels.folders}
            className="m-0 w-1/3 shrink-0 list-none overflow-auto rounded border border-line p-1"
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
                  tabIndex={path === treeFocus ? 0 : -1}
                  onKeyDown={(event) => onTreeKey(event, path)}
                  onClick={(event) => {
                    event.stopPropagation();
                    setTreeFocus(path);
                    openFolder(path);
                  }}
                  style={{ paddingLeft: `${(level - 1) * 0.9 + 0.25}rem` }}
                  className={`flex cursor-default items-center gap-1 rounded py-0.5 pr-1 outline-none focus-visible:ring-2 focus-visible:ring-primary ${
                    path === current ? "bg-primary-soft text-primary" : "hover:bg-surface-sunken"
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
                    {nameOf(path)}
                  </span>
                </li>
              );
            })}
          </ul>
        )}
        <div ref={listingBox} className="flex min-w-0 flex-1 flex-col overflow-hidden rounded border border-line">
          <div
            ref={grid}
            role="grid"
            aria-label={labels.files}
            aria-multiselectable={multiple || undefined}
            aria-rowcount={rows.length + 1}
            aria-activedescendant={activeDescendant}
            tabIndex={0}
            onKeyDown={onGridKey}
            onScroll={(event) => setScrollTop(event.currentTarget.scrollTop)}
            className="group/grid relative min-h-0 flex-1 overflow-auto outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset"
          >
            <div
              ref={header}
              role="row"
              aria-rowindex={1}
              className={`sticky top-0 z-10 grid ${columns} border-b border-line bg-surface-raised font-medium`}
            >
              {shownKeys.map((key, column) => (
                <div
                  key={key}
                  id={columnId(key)}
                  role="columnheader"
                  aria-sort={ariaSort(key)}
                  className={`min-w-0 ${
                    key === headerKey ? activeOutline : ""
                  }`}
                >
                  {/* The listing keeps the focus: a header is reached with the keys (Up from the first row),
                      and a click leaves the keys on it. */}
                  <button
                    type="button"
                    tabIndex={-1}
                    onMouseDown={(event) => event.preventDefault()}
                    onClick={() => {
                      sortBy(key);
                      setHeaderColumn(column);
                      grid.current?.focus();
                    }}
                    className="w-full truncate px-2 py-1 text-left outline-none hover:bg-surface-sunken"
                  >
                    {labels[key]}
                    {arrow(key)}
                  </button>
                </div>
              ))}
            </div>
            {listing?.status === "ready" && rows.length > 0 && (
              <div style={{ height: rows.length * rowHeight, position: "relative" }}>
                {drawn.map(({ entry, row }) => {
                  const chosen = selection.includes(entry.path);
                  // A folder can always be opened, so only files are disabled, and only when picking folders.
                  const disabled = pick === "folder" && entry.kind === "file";
                  return (
                    <div
                      key={entry.path}
                      id={rowId(row)}
                      role="row"
                      aria-rowindex={row + 2}
                      aria-selected={chosen}
                      aria-disabled={disabled || undefined}
                      onClick={(event) => onRowClick(row, event)}
                      onDoubleClick={() => activate(row)}
                      style={{ position: "absolute", top: row * rowHeight, height: rowHeight, left: 0, right: 0 }}
                      className={`grid ${columns} cursor-default items-center ${
                        chosen ? "bg-primary-soft" : "hover:bg-surface-sunken"
                      } ${row === active && headerKey === null ? activeOutline : ""} ${
                        disabled ? "text-ink-muted" : ""
                      }`}
                    >
                      <div role="gridcell" className="flex min-w-0 items-center gap-2 px-2">
                        {entry.kind === "folder" ? <FolderIcon /> : <FileIcon />}
                        <span className="truncate" onPointerEnter={titleWhenCut}>
                          {entry.name}
                        </span>
                      </div>
                      <div
                        role="gridcell"
                        className="truncate px-2 tabular-nums text-ink-muted"
                        onPointerEnter={titleWhenCut}
                      >
                        {entry.kind === "file" && entry.size !== undefined ? formatBytes(entry.size) : ""}
                      </div>
                      {allColumns && (
                        <>
                          <div role="gridcell" className="truncate px-2 text-ink-muted" onPointerEnter={titleWhenCut}>
                            {entry.modified !== undefined ? dateFormat.format(entry.modified) : ""}
                          </div>
                          <div role="gridcell" className="truncate px-2 text-ink-muted" onPointerEnter={titleWhenCut}>
                            {typeText(entry, labels)}
                          </div>
                        </>
                      )}
                    </div>
                  );
                })}
              </div>
            )}
            {loading && !failed && (
              <div aria-hidden="true" className="flex flex-col gap-2 p-2">
                {[0, 1, 2].map((bar) => (
                  <div key={bar} className="h-4 animate-pulse rounded bg-surface-sunken" />
                ))}
              </div>
            )}
            {listing?.status === "ready" && rows.length === 0 && (
              <p className="m-0 p-3 text-ink-muted">{labels.empty}</p>
            )}
            {listing?.status === "failed" && current !== null && (
              <div role="alert" className="flex items-center gap-3 p-3">
                <span className="text-danger">{labels.failed}</span>
                <button
                  type="button"
                  onClick={() => load(current)}
                  className="rounded border border-line px-2 py-1 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary"
                >
                  {labels.retry}
                </button>
              </div>
            )}
          </div>
          <p role="status" className="m-0 border-t border-line px-2 py-1 text-ink-muted">
            {status}
          </p>
        </div>
      </div>
    </div>
  );
}
