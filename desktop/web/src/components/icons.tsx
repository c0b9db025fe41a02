import type { ReactNode } from "react";
import type { MessageVariant } from "./messageVariant";

export type NavIconPurpose = "create" | "documents" | "licenses";

function Svg({ children, className = "size-5" }: { children: ReactNode; className?: string }) {
  return (
    <svg
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.8"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      className={`shrink-0 ${className}`}
    >
      {children}
    </svg>
  );
}

export function NavIcon({ purpose }: { purpose: NavIconPurpose }) {
  switch (purpose) {
    case "create":
      return (
        <Svg>
          <rect x="5" y="10" width="14" height="10" rx="2" />
          <path d="M8 10V7a4 4 0 0 1 8 0v3" />
        </Svg>
      );
    case "documents":
      return (
        <Svg>
          <path d="M4 7h6l2 2h8v9a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z" />
          <path d="M12 12v5M9.5 14.5 12 17l2.5-2.5" />
        </Svg>
      );
    case "licenses":
      return (
        <Svg>
          <path d="M7 3h8l4 4v14H7z" />
          <path d="M15 3v4h4M10 12h6M10 16h6" />
        </Svg>
      );
  }
}

export function StatusIcon({ variant }: { variant: MessageVariant }) {
  switch (variant) {
    case "success":
      return (
        <Svg className="mt-0.5 size-5">
          <circle cx="12" cy="12" r="9" />
          <path d="m8 12 3 3 5-6" />
        </Svg>
      );
    case "warning":
      return (
        <Svg className="mt-0.5 size-5">
          <path d="M12 3 2 20h20z" />
          <path d="M12 10v4M12 17h.01" />
        </Svg>
      );
    case "error":
      return (
        <Svg className="mt-0.5 size-5">
          <circle cx="12" cy="12" r="9" />
          <path d="m9 9 6 6M15 9l-6 6" />
        </Svg>
      );
    case "info":
      return (
        <Svg className="mt-0.5 size-5">
          <circle cx="12" cy="12" r="9" />
          <path d="M12 11v5M12 8h.01" />
        </Svg>
      );
  }
}

export function SearchIcon() {
  return (
    <Svg className="size-4">
      <circle cx="11" cy="11" r="6" />
      <path d="m20 20-4.5-4.5" />
    </Svg>
  );
}

export function CloseIcon() {
  return (
    <Svg className="size-4">
      <path d="M6 6l12 12M18 6 6 18" />
    </Svg>
  );
}

export function CheckIcon() {
  return (
    <Svg className="size-3.5">
      <path d="m5 12 5 5 9-10" />
    </Svg>
  );
}
