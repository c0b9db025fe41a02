import { useCallback, useState } from "react";
import { Button } from "../components";
import { backendClient } from "../lib/backend";
import { texts } from "../lib/texts";
import { FileBrowser } from "./FileBrowser";
import { toBrowserEntry, type BrowserProvider } from "./model";

// One provider for the whole page, so the browser keeps what it has listed while it stays open.
export const browserProvider: BrowserProvider = {
  listChildren: (path) => backendClient.listFolder(path).then((found) => found.map(toBrowserEntry)),
  stat: (path) => backendClient.statPath(path).then(toBrowserEntry),
  roots: () => backendClient.listRoots().then((found) => found.map(toBrowserEntry)),
};

// The content area less the page's margins, but never narrower than the column the panel stands in.
const wide = "max(100%, calc(100cqw - 3rem))";

export interface BrowserPanelProps {
  label: string;
  pick: "file" | "folder";
  multiple?: boolean;
  onUse: (paths: string[]) => void;
  onClose: () => void;
}

export function BrowserPanel({ label, pick, multiple = false, onUse, onClose }: BrowserPanelProps) {
  const [selection, setSelection] = useState<string[]>([]);
  const remember = useCallback((paths: string[]) => setSelection(paths), []);
  return (
    // The browser's columns need more room than the page's reading column: while it is open it takes
    // the width of the window's content area (the nearest container), centred on the column.
    <div className="flex flex-col gap-2" style={{ width: wide, marginLeft: `calc((100% - ${wide}) / 2)` }}>
      <FileBrowser
        provider={browserProvider}
        label={label}
        pick={pick}
        multiple={multiple}
        height="20rem"
        onChange={remember}
      />
      <div className="flex gap-2">
        <Button
          disabled={selection.length === 0}
          onClick={() => {
            onUse(selection);
            onClose();
          }}
        >
          {texts.browse.use}
        </Button>
        <Button variant="secondary" onClick={onClose}>
          {texts.browse.close}
        </Button>
      </div>
    </div>
  );
}
