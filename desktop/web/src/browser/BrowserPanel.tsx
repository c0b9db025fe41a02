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
    <div className="flex flex-col gap-2">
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
