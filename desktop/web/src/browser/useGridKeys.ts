import {
  useLayoutEffect,
  useRef,
  useState,
  type Dispatch,
  type KeyboardEvent,
  type MouseEvent,
  type RefObject,
  type SetStateAction,
} from "react";
import { gridKeyMove, typeAheadTarget, type BrowserEntry, type GridMove, type SortKey, type TypeAhead } from "./model";

export interface GridKeysOptions {
  rows: readonly BrowserEntry[];
  opening: number;
  multiple: boolean;
  selectable: (entry: BrowserEntry | undefined) => boolean;
  selection: string[];
  setSelection: Dispatch<SetStateAction<string[]>>;
  shownKeys: readonly SortKey[];
  grid: RefObject<HTMLDivElement | null>;
  gridId: string;
  rowHeight: number;
  viewHeight: number;
  scrollIntoView: (row: number) => void;
  onSort: (key: SortKey) => void;
  onOpen: (folder: string) => void;
  onUp: () => void;
}

// The listing's keys and clicks: the active row (or header cell), the anchor of a range, and the
// selection they change.
export function useGridKeys({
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
  viewHeight,
  scrollIntoView,
  onSort,
  onOpen,
  onUp,
}: GridKeysOptions) {
  const [active, setActive] = useState(0);
  const [anchor, setAnchor] = useState(0);
  // The header cell the keys are on, when they are on the header row rather than on a row.
  const [headerColumn, setHeaderColumn] = useState<number | null>(null);
  const [shownOpening, setShownOpening] = useState(opening);
  const typed = useRef<TypeAhead>({ text: "", at: -Infinity });

  // A folder opened: the keys start again on the first row.
  if (shownOpening !== opening) {
    setShownOpening(opening);
    setActive(0);
    setAnchor(0);
    setHeaderColumn(null);
  }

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
  }, [active, grid, gridId, rowHeight]);

  const rangeBetween = (from: number, to: number) => {
    const [low, high] = from <= to ? [from, to] : [to, from];
    return rows
      .slice(low, high + 1)
      .filter(selectable)
      .map((entry) => entry.path);
  };

  const toggle = (entry: BrowserEntry | undefined) => {
    if (!selectable(entry)) return;
    const path = (entry as BrowserEntry).path;
    setSelection((previous) => (previous.includes(path) ? previous.filter((p) => p !== path) : [...previous, path]));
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
    if (multiple && event.shiftKey) {
      setSelection(rangeBetween(anchor, row));
    } else if (multiple && (event.ctrlKey || event.metaKey)) {
      toggle(rows[row]);
      setAnchor(row);
    } else {
      selectAlone(row);
    }
  };

  const sortBy = (key: SortKey) => {
    onSort(key);
    setActive(0);
  };

  const onHeaderClick = (key: SortKey, column: number) => {
    sortBy(key);
    setHeaderColumn(column);
    grid.current?.focus();
  };

  const apply = (move: GridMove) => {
    switch (move.kind) {
      case "parent":
        onUp();
        return;
      case "header":
        setHeaderColumn(move.column);
        return;
      case "sort":
        sortBy(shownKeys[move.column] ?? "name");
        return;
      case "row":
        setActive(move.row);
        scrollIntoView(move.row);
        if (move.selection === "range") setSelection(rangeBetween(anchor, move.row));
        else if (move.selection === "alone") selectAlone(move.row);
        return;
      case "toggle":
        toggle(rows[active]);
        return;
      case "choose":
        selectAlone(active);
        return;
      case "open":
        activate(active);
        return;
      case "clear":
        setSelection([]);
        return;
      case "all":
        setSelection(rows.filter(selectable).map((entry) => entry.path));
        return;
      case "type": {
        const { search, row } = typeAheadTarget(rows, active, typed.current, move.character, Date.now());
        typed.current = search;
        if (row !== null) {
          setActive(row);
          scrollIntoView(row);
          selectAlone(row);
        }
        return;
      }
      case "stay":
        return;
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const control = event.ctrlKey || event.metaKey;
    const move = gridKeyMove(
      { key: event.key, shift: event.shiftKey, control, alt: event.altKey },
      {
        rows: rows.length,
        active,
        header: headerColumn,
        columns: shownKeys.length,
        page: Math.max(1, Math.floor(viewHeight / rowHeight) - 2),
        multiple,
        selected: selection.length,
      },
    );
    const onHeader = move !== null && (move.kind === "header" || move.kind === "sort" || move.kind === "stay");
    if (headerColumn !== null && !onHeader && move?.kind !== "parent") setHeaderColumn(null);
    if (move === null) return;
    event.preventDefault();
    event.stopPropagation();
    apply(move);
  };

  return { active, headerColumn, onKeyDown, onRowClick, onHeaderClick, activate };
}
