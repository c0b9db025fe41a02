import { useEffect, useState } from "react";
import {
  Autocomplete,
  Dialog,
  Header,
  Input,
  Keyboard,
  Menu,
  MenuItem,
  MenuSection,
  Modal,
  ModalOverlay,
  SearchField,
  useFilter,
} from "react-aria-components";
import { NavIcon, SearchIcon, type NavIconPurpose } from "./icons";

export interface PaletteCommand {
  href: string;
  label: string;
  icon: NavIconPurpose;
}

const isApple = typeof navigator !== "undefined" && /Mac|iPhone|iPad/.test(navigator.platform);
const shortcut = isApple ? "⌘K" : "Ctrl K";
const badge = "shrink-0 rounded border border-line px-1.5 text-xs text-ink-muted @max-[16rem]:hidden";

function CommandRow({ command }: { command: PaletteCommand }) {
  return (
    <MenuItem
      id={command.href}
      textValue={command.label}
      className="relative flex cursor-default items-center gap-3 rounded-md px-3 py-2 outline-none data-[focused]:state-mark data-[focused]:bg-primary-soft data-[focused]:text-primary"
    >
      <NavIcon purpose={command.icon} />
      <span>{command.label}</span>
    </MenuItem>
  );
}

// Search across the page's commands; Ctrl+K (Command+K on Apple keyboards) opens it from anywhere.
export function CommandPalette({
  commands,
  onRun,
}: {
  commands: readonly PaletteCommand[];
  onRun: (command: PaletteCommand) => void;
}) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState("");
  const [recent, setRecent] = useState<string[]>([]);
  const { contains } = useFilter({ sensitivity: "base" });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const modifier = isApple ? event.metaKey : event.ctrlKey;
      if (modifier && !event.altKey && !event.shiftKey && event.key.toLowerCase() === "k") {
        event.preventDefault();
        setOpen(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  const openChanged = (isOpen: boolean) => {
    setOpen(isOpen);
    if (!isOpen) setQuery("");
  };

  const run = (href: string) => {
    const command = commands.find((c) => c.href === href);
    if (!command) return;
    setRecent((previous) => [href, ...previous.filter((h) => h !== href)].slice(0, 5));
    openChanged(false);
    onRun(command);
  };

  const recentCommands = recent
    .map((href) => commands.find((c) => c.href === href))
    .filter((c): c is PaletteCommand => c !== undefined);
  const showRecent = query === "" && recentCommands.length > 0;

  return (
    <>
      {/* The shortcut is told by aria-keyshortcuts and drawn beside the button's words rather than in
          them, so the words shown and the button's name agree (a speech tool finds it by what it shows).
          The button keeps the badge's room free with an unseen copy drawn by style alone (no text of the
          button's own), and where it is too narrow for both, the words keep the room and the badge is
          left out. */}
      <div className="@container relative flex w-full max-w-xs">
        <button
          type="button"
          aria-label="Search commands"
          aria-keyshortcuts={isApple ? "Meta+K" : "Control+K"}
          onClick={() => setOpen(true)}
          className="flex w-full items-center gap-2 rounded-md border border-control bg-surface px-3 py-1.5 text-sm text-ink-muted outline-none hover:border-primary focus-visible:ring-2 focus-visible:ring-primary"
        >
          <SearchIcon />
          <span className="min-w-0 flex-1 truncate text-left">Search commands</span>
          <span
            aria-hidden="true"
            data-text={shortcut}
            className={`invisible before:content-[attr(data-text)] ${badge}`}
          />
        </button>
        <Keyboard
          aria-hidden="true"
          className={`pointer-events-none absolute top-1/2 right-[calc(0.75rem+1px)] -translate-y-1/2 ${badge}`}
        >
          {shortcut}
        </Keyboard>
      </div>
      <ModalOverlay
        isOpen={open}
        onOpenChange={openChanged}
        isDismissable
        className="fixed inset-0 z-50 flex items-start justify-center bg-black/40 p-4 pt-[12vh]"
      >
        <Modal className="w-full max-w-lg rounded-lg border border-line bg-surface-raised text-ink shadow-overlay">
          <Dialog aria-label="Command palette" className="flex flex-col outline-none">
            <Autocomplete inputValue={query} onInputChange={setQuery} filter={contains}>
              <SearchField aria-label="Search commands" autoFocus className="border-b border-line p-3">
                <Input
                  placeholder="Type a command or search"
                  className="w-full rounded bg-transparent px-1 py-1 text-base text-ink outline-none focus-visible:ring-2 focus-visible:ring-primary placeholder:text-ink-muted [&::-webkit-search-cancel-button]:hidden"
                />
              </SearchField>
              <Menu
                aria-label="Commands"
                onAction={(key) => run(String(key).replace(/^recent:/, ""))}
                renderEmptyState={() => (
                  <p className="m-0 px-3 py-4 text-sm text-ink-muted">No commands match. Try a different word.</p>
                )}
                className="max-h-80 overflow-auto p-2 outline-none"
              >
                {showRecent && (
                  <MenuSection id="recent">
                    <Header className="px-3 pt-2 pb-1 text-xs font-semibold uppercase tracking-wide text-ink-muted">
                      Recent
                    </Header>
                    {recentCommands.map((command) => (
                      <MenuItem
                        key={`recent-${command.href}`}
                        id={`recent:${command.href}`}
                        textValue={command.label}
                        className="relative flex cursor-default items-center gap-3 rounded-md px-3 py-2 outline-none data-[focused]:state-mark data-[focused]:bg-primary-soft data-[focused]:text-primary"
                      >
                        <NavIcon purpose={command.icon} />
                        <span>{command.label}</span>
                      </MenuItem>
                    ))}
                  </MenuSection>
                )}
                <MenuSection id="pages">
                  <Header className="px-3 pt-2 pb-1 text-xs font-semibold uppercase tracking-wide text-ink-muted">
                    Pages
                  </Header>
                  {commands.map((command) => (
                    <CommandRow key={command.href} command={command} />
                  ))}
                </MenuSection>
              </Menu>
            </Autocomplete>
            <p className="m-0 border-t border-line px-4 py-2 text-xs text-ink-muted">Enter to run · Esc to close</p>
          </Dialog>
        </Modal>
      </ModalOverlay>
    </>
  );
}
