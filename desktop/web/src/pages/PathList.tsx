import { texts } from "../lib/texts";

export interface PathListProps {
  label: string;
  paths: readonly string[];
  empty: string;
  onRemove?: (path: string) => void;
}

// The chosen paths of a job page: the empty text while there are none, else a list named by label.
export function PathList({ label, paths, empty, onRemove }: PathListProps) {
  if (paths.length === 0) {
    return <p className="m-0 text-sm text-ink-muted">{empty}</p>;
  }
  return (
    <ul aria-label={label} className="m-0 flex list-none flex-col gap-1 p-0">
      {paths.map((path, index) => (
        <li
          key={`${index}:${path}`}
          className="flex items-start justify-between gap-3 rounded-md bg-surface-raised px-3 py-1.5"
        >
          <span className="min-w-0 font-mono text-sm break-all">{path}</span>
          {onRemove && (
            <button
              type="button"
              aria-label={texts.drop.remove(path)}
              onClick={() => onRemove(path)}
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
