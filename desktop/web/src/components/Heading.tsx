import type { ReactNode } from "react";
import { Heading as AriaHeading } from "react-aria-components";

const sizes: Record<number, string> = {
  1: "text-3xl font-semibold tracking-tight",
  2: "text-xl font-semibold",
  3: "text-lg font-semibold",
  4: "text-base font-semibold",
  5: "text-sm font-semibold",
  6: "text-xs font-semibold uppercase tracking-wide",
};

export interface HeadingProps {
  level: 1 | 2 | 3 | 4 | 5 | 6;
  id?: string;
  tabIndex?: number;
  className?: string;
  children: ReactNode;
}

export function Heading({ level, id, tabIndex, className = "", children }: HeadingProps) {
  return (
    <AriaHeading level={level} id={id} tabIndex={tabIndex} className={`m-0 ${sizes[level]} ${className}`}>
      {children}
    </AriaHeading>
  );
}

// The title can take the focus (not by Tab) for when a page starts over and the control that was used
// is gone: the focus lands at the top of the page rather than on the document.
export function PageHeader({ title }: { title: ReactNode }) {
  return (
    <header className="flex flex-col gap-1">
      <Heading level={1} tabIndex={-1} className="outline-none">
        {title}
      </Heading>
    </header>
  );
}

// A centred column for reading: at most 68 character widths, with even space around and between parts.
export function PageContainer({ width = "reading", children }: { width?: "reading"; children: ReactNode }) {
  const max = width === "reading" ? "max-w-[68ch]" : "";
  return <div className={`mx-auto flex w-full ${max} flex-col gap-6 p-6`}>{children}</div>;
}
