import { useRef } from "react";
import { isolated, Name } from "../lib/display";
import { focusWhenLost } from "../lib/focus";
import { texts } from "../lib/texts";

export interface PathListProps {
  label: string;
  paths: readonly string[];
  empty: string;
  onRemove?: (path: string) => void;
}

// The chosen paths of a job page: the empty text while there are none, else a list named by label.
export function PathList({ label, paths, empty, onRemove }: PathListProps) {
  const list = useRef<HTMLUListElement>(null);
  const emptyText = useRef<HTMLParagraphElement>(null);

  // The pressed button goes with its row: the focus moves to the row that takes its place (the next one,
  // or the one before at the end), or to the empty text once the last row is gone.
  const remove = (path: string, index: number) => {
    onRemove?.(path);
    focusWhenLost(() => {
      const buttons = list.current?.querySelectorAll<HTMLButtonElement>("button[data-remove]") ?? [];
      return buttons[Math.min(index, buttons.length - 1)] ?? emptyText.current;
    });
  };

  if (paths.length === 0) {
    return (
      <p ref={emptyText} tabIndex={-1} className="m-0 text-sm text-ink-muted outline-none">
        {empty}
      </p>
    );
  }
  return (
    <ul ref={list} aria-label={label} className="m-0 flex list-none flex-col gap-1 p-0">
      {paths.map((path, index) => (
        <li
          key={`${index}:${path}`}
          className="flex items-start justify-between gap-3 rounded-md bg-surface-raised px-3 py-1.5"
        >
          <span className="min-w-0 font-mono text-sm break-all">
            <Name text={path} />
          </span>
          {onRemove && (
            <button
              type="button"
              data-remove=""
              aria-label={texts.drop.remove(isolated(path))}
              onClick={() => remove(path, index)}
              className="shrink-0 rounded px-2 py-0.5 text-xs text-ink-muted outline-none hover:bg-surface-sunken hover:text-danger focus-visible:ring-2 focus-visible:ring-primary"
            >
              {texts.drop.removeLabel}
            </button>
          )}
        </li>
      ))}
    </ul>
  );
}
