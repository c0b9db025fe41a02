import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type Dispatch,
  type KeyboardEvent,
  type MouseEvent,
  type SetStateAction,
} from "react";
import { visibleText } from "../lib/display";
import { focusWhenLost } from "../lib/focus";
import { formatBytes } from "../lib/format";
import { remPixels, titleWhenCut } from "./dom";
import { FileIcon, FolderIcon } from "./entryIcons";
import {
  cutParts,
  sortEntries,
  typeAheadTarget,
  typeText,
  type BrowserEntry,
  type BrowserLabels,
  type Sort,
  type SortKey,
  type TypeAhead,
} from "./model";
import type { Listing, Roots } from "./useFolderCache";

export interface EntryGridProps {
  folder: string | null;
  // Counts the openings of a folder (the same one again too): each starts the keys at the top.
  opening: number;
  listing: Listing | undefined;
  rootsStatus: Roots["status"];
  entryOf: (path: string) => BrowserEntry | undefined;
  pick: "file" | "folder";
  multiple: boolean;
  labels: BrowserLabels;
  selection: string[];
  onSelect: Dispatch<SetStateAction<string[]>>;
  onOpen: (folder: string) => void;
  onUp: () => void;
  onRetry: (folder: string) => void;
}

const rowMargin = 12;
const defaultRowHeight = 28;
// In root font sizes: the date and type columns (25rem with the size) show only where the name column
// still gets 12rem.
const allColumnsFrom = 37;
const activeOutline =
  "group-focus/grid:outline group-focus/grid:outline-2 group-focus/grid:-outline-offset-2 group-focus/grid:outline-primary";

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

// A name from the disk as the listing shows it: its invisible characters written out, laid out on its own,
// and, when it is too long for the column, cut in the middle so that its end stays. While the listing has
// the focus, the active row shows the whole name, wrapped, for those who cannot hover for the tooltip.
function EntryName({ name, whole }: { name: string; whole: boolean }) {
  const { head, tail } = cutParts(name);
  const wrapped = whole
    ? "group-focus/grid:block group-focus/grid:whitespace-pre-wrap group-focus/grid:[overflow-wrap:anywhere]"
    : "";
  return (
    <bdi onPointerEnter={titleWhenCut} className={`flex min-w-0 whitespace-pre ${wrapped}`}>
      {/* The head gives way first; only in a column narrower than the tail does the tail give way too. */}
      <span
        className={`min-w-0 overflow-hidden text-ellipsis ${
          whole ? "group-focus/grid:overflow-visible" : ""
        }`}
      >
        {visibleText(head)}
      </span>
      {tail !== "" && (
        <span
          className={`max-w-full shrink-0 overflow-hidden text-ellipsis ${
            whole ? "group-focus/grid:overflow-visible" : ""
          }`}
        >
          {visibleText(tail)}
        </span>
      )}
    </bdi>
  );
}

// The listing of one folder as a grid: a header row that sorts, and only the rows in view drawn. The
// grid keeps the focus; the keys move an active row (or header cell), which it names as its active
// descendant. Under it, a status line with the count and the selection.
export function EntryGrid({
  folder,
  opening,
  listing,
  rootsStatus,
  entryOf,
  pick,
  multiple,
  labels,
  selection,
  onSelect: setSelection,
  onOpen,
  onUp,
  onRetry,
}: EntryGridProps) {
  const [active, setActive] = useState(0);
  const [anchor, setAnchor] = useState(0);
  const [sort, setSort] = useState<Sort>({ key: "name", direction: "ascending" });
  const [rowHeight, setRowHeight] = useState(defaultRowHeight);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(320);
  const [allColumns, setAllColumns] = useState(true);
  // The header cell the keys are on, when they are on the header row rather than on a row.
  const [headerColumn, setHeaderColumn] = useState<number | null>(null);
  const [shownOpening, setShownOpening] = useState(opening);
  const gridId = useId();
  const typed = useRef<TypeAhead>({ text: "", at: -Infinity });
  const grid = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const listingBox = useRef<HTMLDivElement>(null);

  // A folder opened: the keys start again on the first row, at the top.
  if (shownOpening !== opening) {
    setShownOpening(opening);
    setActive(0);
    setAnchor(0);
    setHeaderColumn(null);
    setScrollTop(0);
  }
  useLayoutEffect(() => {
    if (grid.current) grid.current.scrollTop = 0;
  }, [opening]);

  // The listing's own width decides whether the date and type columns show; they do not change it.
  useEffect(() => {
    const inner = listingBox.current;
    if (!inner || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const innerWidth = inner.clientWidth;
      setAllColumns(innerWidth === 0 || innerWidth >= allColumnsFrom * remPixels());
      if (grid.current) setViewHeight(grid.current.clientHeight || 320);
    });
    observer.observe(inner);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const measured = header.current?.getBoundingClientRect().height ?? 0;
    if (measured > 0 && measured !== rowHeight) setRowHeight(measured);
    if (grid.current && grid.current.clientHeight > 0) setViewHeight(grid.current.clientHeight);
  }, [rowHeight, allColumns]);

  // The keys bring the active row into view by the height of one row; grown to show its whole name it
  // comes into view down to its last line, as far as that keeps its first line under the header row.
  useLayoutEffect(() => {
    const element = grid.current;
    const row = document.getElementById(`${gridId}-row-${active}`);
    if (!element || !row || document.activeElement !== element) return;
    const [box, view] = [row.getBoundingClientRect(), element.getBoundingClientRect()];
    const top = view.top + element.clientTop;
    const below = box.bottom - (top + element.clientHeight);
    const above = box.top - (top + rowHeight);
    if (below > 0 && above > 0) element.scrollTop += Math.min(below, above);
  }, [active, gridId, rowHeight]);

  const rows = useMemo(() => {
    if (listing?.status !== "ready") return [];
    const found = listing.entries.map(entryOf).filter((entry): entry is BrowserEntry => entry !== undefined);
    return sortEntries(found, sort, labels);
  }, [listing, sort, labels, entryOf]);
  const selectable = useCallback(
    (entry: BrowserEntry | undefined) => entry !== undefined && entry.kind === pick,
    [pick],
  );
  const shownKeys: readonly SortKey[] = allColumns ? ["name", "size", "modified", "type"] : ["name", "size"];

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
    if (entry.kind === "folder") onOpen(entry.path);
    else if (selectable(entry)) {
      setSelection([entry.path]);
      setAnchor(row);
    }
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

  const sortBy = (key: SortKey) => {
    setSort((previous) =>
      previous.key === key
        ? { key, direction: previous.direction === "ascending" ? "descending" : "ascending" }
        : { key, direction: "ascending" },
    );
    setActive(0);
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
      onUp();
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

  const failed = rootsStatus === "failed" || listing?.status === "failed";
  const besideGrid =
    (listing?.status === "ready" && rows.length === 0) || (listing?.status === "failed" && folder !== null);
  const loading = rootsStatus === "loading" || listing === undefined || listing.status === "loading";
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
  const rowId = (row: number) => `${gridId}-row-${row}`;
  const columnId = (key: SortKey) => `${gridId}-column-${key}`;
  const headerKey = headerColumn === null ? null : (shownKeys[Math.min(shownKeys.length - 1, headerColumn)] ?? null);
  const activeDescendant = headerKey !== null ? columnId(headerKey) : rows.length > 0 ? rowId(active) : undefined;

  return (
    <div ref={listingBox} className="flex min-w-0 flex-1 flex-col overflow-hidden rounded border border-control">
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
        className={`group/grid relative min-h-0 ${
          besideGrid ? "shrink-0" : "flex-1"
        } overflow-auto outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-inset`}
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
                  style={{
                    position: "absolute",
                    top: row * rowHeight,
                    // The active row may grow to show its whole name, over the rows under it.
                    ...(row === active ? { minHeight: rowHeight, zIndex: 1 } : { height: rowHeight }),
                    left: 0,
                    right: 0,
                  }}
                  className={`grid ${columns} cursor-default items-center ${
                    chosen ? "state-mark bg-primary-soft" : "hover:bg-surface-sunken"
                  } ${row === active && !chosen ? "group-focus/grid:bg-surface" : ""} ${
                    row === active && headerKey === null ? activeOutline : ""
                  } ${
                    disabled ? "text-ink-muted" : ""
                  }`}
                >
                  {/* Named by the whole name: the two parts of a cut name are not two words. The active
                      row's whole name takes the row's width, the other cells moving under it. */}
                  <div
                    role="gridcell"
                    aria-label={visibleText(entry.name)}
                    className={`flex min-w-0 items-center gap-2 px-2 ${
                      row === active && headerKey === null ? "group-focus/grid:col-span-full" : ""
                    }`}
                  >
                    {entry.kind === "folder" ? <FolderIcon /> : <FileIcon />}
                    <EntryName name={entry.name} whole={row === active && headerKey === null} />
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
                        {visibleText(typeText(entry, labels))}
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
      </div>
      {/* A grid holds rows only: what is said instead of rows stands under its header row. */}
      {listing?.status === "ready" && rows.length === 0 && (
        <p className="m-0 min-h-0 flex-1 p-3 text-ink-muted">{labels.empty}</p>
      )}
      {listing?.status === "failed" && folder !== null && (
        <div role="alert" className="flex min-h-0 flex-1 flex-wrap content-start items-center gap-3 p-3">
          <span className="text-danger">{labels.failed}</span>
          <button
            type="button"
            onClick={() => {
              onRetry(folder);
              // The button goes while the folder is read again; the listing takes the focus.
              focusWhenLost(() => grid.current);
            }}
            className="rounded border border-control px-2 py-1 outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary"
          >
            {labels.retry}
          </button>
        </div>
      )}
      <p role="status" className="m-0 border-t border-line px-2 py-1 text-ink-muted">
        {status}
      </p>
    </div>
  );
}
