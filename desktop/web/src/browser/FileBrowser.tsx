import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { focusWhenLost } from "../lib/focus";
import { remPixels } from "./dom";
import { EntryGrid } from "./EntryGrid";
import { FolderTree } from "./FolderTree";
import { browserLabels, type BrowserLabels, type BrowserProvider } from "./model";
import { Trail } from "./Trail";
import { useFolderCache } from "./useFolderCache";

export interface FileBrowserProps {
  provider: BrowserProvider;
  label: string;
  pick: "file" | "folder";
  multiple?: boolean;
  height?: string;
  labels?: Partial<BrowserLabels>;
  onChange?: (selection: string[]) => void;
}

// In root font sizes. The tree takes a third of the browser, so it shows only where the listing beside
// it keeps room for all its columns; below that the trail's menu of roots stands in for it.
const treeFrom = 58;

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

// The trail over the folder tree and the listing. It holds where the browser is (the current folder, the
// expanded folders, the tree's focus) and what is chosen; the cache holds what the provider said.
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
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const [current, setCurrent] = useState<string | null>(null);
  const [treeFocus, setTreeFocus] = useState<string | null>(null);
  const [selection, setSelection] = useState<string[]>([]);
  const [opening, setOpening] = useState(0);
  const [showTree, setShowTree] = useState(true);
  const group = useRef<HTMLDivElement>(null);
  const reported = useRef<string[] | null>(null);
  const cache = useFolderCache(provider, (first) => {
    setCurrent(first);
    setTreeFocus(first);
    setExpanded(new Set([first]));
  });
  const { roots, listings, ancestry, load, isRoot, parentOf } = cache;

  const expandChain = useCallback(
    (folder: string) => {
      setExpanded((previous) => {
        const next = new Set(previous);
        for (const at of ancestry(folder)) next.add(at);
        return next;
      });
    },
    [ancestry],
  );

  const openFolder = useCallback(
    (folder: string) => {
      setCurrent(folder);
      setSelection([]);
      setOpening((count) => count + 1);
      setTreeFocus(folder);
      load(folder);
      expandChain(folder);
    },
    [load, expandChain],
  );

  const setOpen = (path: string, open: boolean) => {
    if (!open) {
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

  const goUp = () => {
    if (current === null || isRoot(current)) return;
    const parent = parentOf(current);
    if (parent !== undefined) openFolder(parent);
    // At a root "Up one folder" turns itself off and drops the focus: the listing takes it.
    focusWhenLost(() => group.current?.querySelector<HTMLElement>('[role="grid"]'));
  };

  // The browser's width decides whether the tree fits; the tree does not change it.
  useEffect(() => {
    const outer = group.current;
    if (!outer || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      const outerWidth = outer.clientWidth;
      setShowTree(outerWidth === 0 || outerWidth >= treeFrom * remPixels());
    });
    observer.observe(outer);
    return () => observer.disconnect();
  }, []);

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

  return (
    <div
      ref={group}
      role="group"
      aria-label={label}
      style={{ height }}
      className="flex min-h-0 flex-col gap-2 rounded-md border border-line bg-surface p-2 text-sm"
    >
      <Trail cache={cache} current={current} rootsMenu={!showTree} labels={labels} onOpen={openFolder} onUp={goUp} />
      <div className="flex min-h-0 flex-1 gap-2">
        {showTree && (
          <FolderTree
            cache={cache}
            label={labels.folders}
            expanded={expanded}
            current={current}
            focus={treeFocus}
            onFocus={setTreeFocus}
            onExpand={setOpen}
            onOpen={openFolder}
          />
        )}
        <EntryGrid
          folder={current}
          opening={opening}
          listing={current === null ? undefined : listings.get(current)}
          rootsStatus={roots.status}
          entryOf={cache.entryOf}
          pick={pick}
          multiple={multiple}
          labels={labels}
          selection={selection}
          onSelect={setSelection}
          onOpen={openFolder}
          onUp={goUp}
          onRetry={load}
        />
      </div>
    </div>
  );
}
