import { useRef, type ReactNode } from "react";
import { focusWhenLost } from "../lib/focus";
import { Button } from "./Button";
import { PathList } from "./PathList";

export interface PickAction {
  label: string;
  onPick: () => void;
}

export interface BrowseAction<K extends string> {
  id: K;
  label: string;
}

export interface PathPickerProps<K extends string> {
  // The system's own dialogs.
  picks: readonly PickAction[];
  // The built-in browser, one button for each way it is opened.
  browses: readonly BrowseAction<K>[];
  // The open browser of the page, which may be another picker's: a page shows one browser at a time.
  browsing: K | null;
  onBrowse: (browsing: K | null) => void;
  // The browser opened by one of this picker's buttons; close takes it away.
  renderBrowser: (id: K, close: () => void) => ReactNode;
  // The chosen paths.
  label: string;
  paths: readonly string[];
  empty: string;
  onRemove?: (path: string) => void;
}

// The buttons that choose paths, the browser one of them opened, and the list of what is chosen.
export function PathPicker<K extends string>({
  picks,
  browses,
  browsing,
  onBrowse,
  renderBrowser,
  label,
  paths,
  empty,
  onRemove,
}: PathPickerProps<K>) {
  const openers = useRef(new Map<K, HTMLButtonElement>());
  const open = browses.find((browse) => browse.id === browsing);

  // Closing a browser takes its buttons away; the focus goes back to the button that opened it.
  const close = (id: K) => {
    onBrowse(null);
    focusWhenLost(() => openers.current.get(id));
  };

  return (
    <>
      <div className="flex flex-wrap gap-2">
        {picks.map((pick) => (
          <Button key={pick.label} variant="secondary" size="small" onClick={pick.onPick}>
            {pick.label}
          </Button>
        ))}
        {browses.map((browse) => (
          <Button
            key={browse.id}
            ref={(element) => {
              if (element) openers.current.set(browse.id, element);
              else openers.current.delete(browse.id);
            }}
            variant="outline"
            size="small"
            onClick={() => onBrowse(browse.id)}
          >
            {browse.label}
          </Button>
        ))}
      </div>
      {open !== undefined && renderBrowser(open.id, () => close(open.id))}
      <PathList label={label} paths={paths} empty={empty} onRemove={onRemove} />
    </>
  );
}
