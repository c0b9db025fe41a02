import { useEffect, useLayoutEffect, useRef, useState, type UIEvent } from "react";
import { remPixels } from "./dom";

const rowMargin = 12;
const defaultRowHeight = 28;
// In root font sizes: the date and type columns (25rem with the size) show only where the name column
// still gets 12rem.
const allColumnsFrom = 37;

// The listing draws only the rows in view (and a margin around them): it measures its rows, its height
// and its width, which decides whether the date and type columns show, and follows its scrolling.
export function useVisibleRows(opening: number, count: number) {
  const [rowHeight, setRowHeight] = useState(defaultRowHeight);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(320);
  const [allColumns, setAllColumns] = useState(true);
  const [shownOpening, setShownOpening] = useState(opening);
  const grid = useRef<HTMLDivElement>(null);
  const header = useRef<HTMLDivElement>(null);
  const listingBox = useRef<HTMLDivElement>(null);

  // A folder opened: the listing starts at the top.
  if (shownOpening !== opening) {
    setShownOpening(opening);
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

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - rowMargin);
  const last = Math.min(count, Math.ceil((scrollTop + viewHeight) / rowHeight) + rowMargin);
  return {
    grid,
    header,
    listingBox,
    rowHeight,
    viewHeight,
    allColumns,
    first,
    last,
    scrollIntoView,
    onScroll: (event: UIEvent<HTMLDivElement>) => setScrollTop(event.currentTarget.scrollTop),
  };
}
