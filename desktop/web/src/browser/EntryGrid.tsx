import { useCallback, useId, useMemo, useState, type Dispatch, type SetStateAction } from "react";
import { visibleText } from "../lib/display";
import { focusWhenLost } from "../lib/focus";
import { formatBytes } from "../lib/format";
import { titleWhenCut } from "./dom";
import { FileIcon, FolderIcon } from "./entryIcons";
import {
  cutParts,
  sortEntries,
  typeText,
  type BrowserEntry,
  type BrowserLabels,
  type Sort,
  type SortKey,
} from "./model";
import { useGridKeys } from "./useGridKeys";
import type { Listing, Roots } from "./useFolderCache";
import { useVisibleRows } from "./useVisibleRows";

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

const activeOutline =
  "group-focus/grid:outline group-focus/grid:outline-2 group-focus/grid:-outline-offset-2 group-focus/grid:outline-primary";

const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });

// A name from the disk as the listing shows it: its invisible characters written out, laid out on its own,
// and, when it is too long for the column, cut in the middle so that its end stays. While the listing has
// the focus, the active row shows the whole name, wrapped, for those who cannot hover for the tooltip.
function EntryName({ name, whole }: { name: string; whole: boolean }) {
  const { head, lead, end } = cutParts(name);
  const inline = whole ? "group-focus/grid:inline group-focus/grid:max-w-none group-focus/grid:overflow-visible" : "";
  const wrapped = whole
    ? "group-focus/grid:block group-focus/grid:whitespace-pre-wrap group-focus/grid:[overflow-wrap:anywhere]"
    : "";
  return (
    <bdi onPointerEnter={titleWhenCut} className={`flex min-w-0 whitespace-pre ${wrapped}`}>
      {/* The head gives way first, down to a few characters' room, where its ellipsis shows the cut; then
          the lead gives way at its start, and in a column narrower still the end at its end. */}
      <span className={`min-w-0 overflow-hidden text-ellipsis ${inline}`}>{head}</span>
      {end !== "" && (
        <span className={`flex max-w-[calc(100%-3ch)] min-w-0 shrink-0 ${inline}`}>
          {lead !== "" && (
            <span className={`flex min-w-0 justify-end overflow-hidden ${inline}`}>
              <span className="shrink-0">{lead}</span>
            </span>
          )}
          <span className={`max-w-full shrink-0 overflow-hidden text-ellipsis ${inline}`}>{end}</span>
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
  const [sort, setSort] = useState<Sort>({ key: "name", direction: "ascending" });
  const gridId = useId();

  const rows = useMemo(() => {
    if (listing?.status !== "ready") return [];
    const found = listing.entries.map(entryOf).filter((entry): entry is BrowserEntry => entry !== undefined);
    return sortEntries(found, sort, labels);
  }, [listing, sort, labels, entryOf]);
  const selectable = useCallback(
    (entry: BrowserEntry | undefined) => entry !== undefined && entry.kind === pick,
    [pick],
  );
  const visible = useVisibleRows(opening, rows.length);
  const { grid, header, listingBox, rowHeight, allColumns, first, last } = visible;
  const shownKeys: readonly SortKey[] = allColumns ? ["name", "size", "modified", "type"] : ["name", "size"];
  const { active, headerColumn, onKeyDown, onRowClick, onHeaderClick, activate } = useGridKeys({
    rows,
    opening,
    multiple,
    selectable,
    selection,
    setSelection,
    shownKeys,
    grid,
    gridId,
    rowHeight,
    viewHeight: visible.viewHeight,
    scrollIntoView: visible.scrollIntoView,
    onSort: (key) =>
      setSort((previous) =>
        previous.key === key
          ? { key, direction: previous.direction === "ascending" ? "descending" : "ascending" }
          : { key, direction: "ascending" },
      ),
    onOpen,
    onUp,
  });

  const failed = rootsStatus === "failed" || listing?.status === "failed";
  const besideGrid =
    (listing?.status === "ready" && rows.length === 0) || (listing?.status === "failed" && folder !== null);
  const loading = rootsStatus === "loading" || listing === undefined || listing.status === "loading";
  const status = failed
    ? labels.failed
    : loading
      ? labels.loading
      : `${labels.items(rows.length)}${selection.length > 0 ? `, ${labels.selected(selection.length)}` : ""}`;

  // The rows in view, and the active row wherever it is: the listing names it as its active descendant.
  const drawn = rows.slice(first, last).map((entry, offset) => ({ entry, row: first + offset }));
  const activeEntry = rows[active];
  if (activeEntry !== undefined && (active < first || active >= last)) drawn.push({ entry: activeEntry, row: active });
  const columns = allColumns ? "grid-cols-[minmax(0,1fr)_5.5rem_13rem_6.5rem]" : "grid-cols-[minmax(0,1fr)_5.5rem]";
  // While the listing has the focus, the active row lays its cells out in a line that wraps: a name that
  // fits its column keeps the row as it is, a longer one takes the row's width, its whole name wrapped,
  // and the other cells go under it, each under its own header (their widths are the columns' above).
  const wholeRow = "group-focus/grid:flex group-focus/grid:flex-wrap group-focus/grid:py-1";
  const wholeCells = {
    name: `group-focus/grid:shrink-0 group-focus/grid:max-w-full ${
      allColumns ? "group-focus/grid:min-w-[calc(100%-25rem)]" : "group-focus/grid:min-w-[calc(100%-5.5rem)]"
    }`,
    size: "group-focus/grid:ml-auto group-focus/grid:w-[5.5rem] group-focus/grid:shrink-0",
    modified: "group-focus/grid:w-[13rem] group-focus/grid:shrink-0",
    type: "group-focus/grid:w-[6.5rem] group-focus/grid:shrink-0",
  };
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
        onKeyDown={onKeyDown}
        onScroll={visible.onScroll}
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
              className={`min-w-0 ${key === headerKey ? activeOutline : ""}`}
            >
              {/* The listing keeps the focus: a header is reached with the keys (Up from the first row),
                  and a click leaves the keys on it. */}
              <button
                type="button"
                tabIndex={-1}
                onMouseDown={(event) => event.preventDefault()}
                onClick={() => onHeaderClick(key, column)}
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
              const whole = row === active && headerKey === null;
              const wholeCell = (key: SortKey) => (whole ? wholeCells[key] : "");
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
                    // The active row may grow to show a long name whole, over the rows under it.
                    ...(row === active ? { minHeight: rowHeight, zIndex: 1 } : { height: rowHeight }),
                    left: 0,
                    right: 0,
                  }}
                  className={`grid ${columns} cursor-default items-center ${whole ? wholeRow : ""} ${
                    chosen ? "state-mark bg-primary-soft" : "hover:bg-surface-sunken"
                  } ${row === active && !chosen ? "group-focus/grid:bg-surface" : ""} ${
                    whole ? activeOutline : ""
                  } ${disabled ? "text-ink-muted" : ""}`}
                >
                  {/* Named by the whole name: the parts of a cut name are not words of their own. */}
                  <div
                    role="gridcell"
                    aria-label={visibleText(entry.name)}
                    className={`flex min-w-0 items-center gap-2 px-2 ${wholeCell("name")}`}
                  >
                    {entry.kind === "folder" ? <FolderIcon /> : <FileIcon />}
                    <EntryName name={entry.name} whole={whole} />
                  </div>
                  <div
                    role="gridcell"
                    className={`truncate px-2 tabular-nums text-ink-muted ${wholeCell("size")}`}
                    onPointerEnter={titleWhenCut}
                  >
                    {entry.kind === "file" && entry.size !== undefined ? formatBytes(entry.size) : ""}
                  </div>
                  {allColumns && (
                    <>
                      <div
                        role="gridcell"
                        className={`truncate px-2 text-ink-muted ${wholeCell("modified")}`}
                        onPointerEnter={titleWhenCut}
                      >
                        {entry.modified !== undefined ? dateFormat.format(entry.modified) : ""}
                      </div>
                      <div
                        role="gridcell"
                        className={`truncate px-2 text-ink-muted ${wholeCell("type")}`}
                        onPointerEnter={titleWhenCut}
                      >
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
