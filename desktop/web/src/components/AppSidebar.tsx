import { useLayoutEffect, useRef, useSyncExternalStore, type ReactNode } from "react";
import { focusWhenLost, shownPageHeading } from "../lib/focus";
import { CommandPalette, type PaletteCommand } from "./CommandPalette";
import { NavIcon, type NavIconPurpose } from "./icons";
import { goTo, useHash } from "./useHash";

export interface SidebarLink {
  href: string;
  label: string;
  icon: NavIconPurpose;
}

export interface SidebarSection {
  label?: string;
  links: readonly SidebarLink[];
}

export interface AppSidebarProps {
  name: string;
  // Where the name leads. A route of this page, so following it never reloads the document (a reload
  // would lose whatever is typed or shown once).
  homeHref: string;
  commandSearch?: boolean;
  sections: readonly SidebarSection[];
  children: ReactNode;
}

// Below this width (a small window, or a large zoom) the side navigation shrinks to its icons.
const narrowQuery = "(max-width: 39.99rem)";

const canMatch = () => typeof window.matchMedia === "function";

function useNarrow(): boolean {
  return useSyncExternalStore(
    (onChange) => {
      if (!canMatch()) return () => {};
      const query = window.matchMedia(narrowQuery);
      query.addEventListener("change", onChange);
      return () => query.removeEventListener("change", onChange);
    },
    () => canMatch() && window.matchMedia(narrowQuery).matches,
  );
}

function focusMain() {
  const main = document.getElementById("main-content");
  main?.focus();
}

export function AppSidebar({ name, homeHref, commandSearch = true, sections, children }: AppSidebarProps) {
  const hash = useHash();
  const narrow = useNarrow();
  const main = useRef<HTMLElement>(null);
  // Another page starts at its top, whatever the last one was scrolled to.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [hash]);
  const commands: PaletteCommand[] = sections.flatMap((section) => section.links);

  return (
    <div className="flex h-full min-h-0 bg-surface text-ink">
      {/* The page routes by hash, so the skip link moves the focus itself rather than navigating. */}
      <a
        href="#main-content"
        onClick={(event) => {
          event.preventDefault();
          focusMain();
        }}
        className="sr-only z-50 rounded-md bg-primary px-3 py-2 text-primary-ink focus:not-sr-only focus:fixed focus:top-2 focus:left-2"
      >
        Skip to main content
      </a>
      <nav
        aria-label="Main"
        className="flex w-56 shrink-0 flex-col gap-6 overflow-y-auto border-r border-line bg-surface-raised px-3 py-5 max-sm:w-14 max-sm:px-2"
      >
        <a
          href={homeHref}
          onClick={(event) => {
            event.preventDefault();
            goTo(homeHref);
          }}
          className="rounded-md px-3 text-2xl font-semibold tracking-tight text-ink no-underline outline-none focus-visible:ring-2 focus-visible:ring-primary max-sm:hidden"
        >
          {name}
        </a>
        {sections.map((section, index) => (
          <div key={section.label ?? index} className="flex flex-col gap-1">
            {section.label !== undefined && (
              <p className="m-0 px-3 text-xs font-semibold uppercase tracking-wide text-ink-muted">{section.label}</p>
            )}
            <ul className="m-0 flex list-none flex-col gap-1 p-0">
              {section.links.map((link) => {
                const current = link.href === hash;
                return (
                  <li key={link.href}>
                    <a
                      href={link.href}
                      aria-current={current ? "page" : undefined}
                      title={narrow ? link.label : undefined}
                      className={`relative flex items-center gap-3 rounded-md px-3 py-2 max-sm:justify-center max-sm:px-0 no-underline outline-none focus-visible:ring-2 focus-visible:ring-primary ${
                        current
                          ? "state-mark bg-primary-soft font-medium text-primary"
                          : "text-ink hover:bg-surface-sunken"
                      }`}
                    >
                      <NavIcon purpose={link.icon} />
                      <span className="max-sm:sr-only">{link.label}</span>
                    </a>
                  </li>
                );
              })}
            </ul>
          </div>
        ))}
      </nav>
      <div className="flex min-w-0 flex-1 flex-col">
        {commandSearch && (
          <div className="flex items-center justify-end gap-3 border-b border-line px-6 py-2">
            <CommandPalette
              commands={commands}
              onRun={(command) => {
                goTo(command.href);
                // The palette gives the focus back to where it was opened; when that is on a page now
                // hidden, the focus goes to the heading of the page the command showed.
                focusWhenLost(shownPageHeading);
              }}
            />
          </div>
        )}
        <main ref={main} id="main-content" tabIndex={-1} className="min-h-0 flex-1 overflow-auto outline-none">
          {children}
        </main>
        {/* Toast area: the page has nothing to toast, but the frame keeps the place announced. */}
        <div aria-live="polite" className="pointer-events-none fixed right-4 bottom-4 flex flex-col gap-2" />
      </div>
    </div>
  );
}
