import type { ReactNode } from "react";
import { Button as AriaButton } from "react-aria-components";
import { CloseIcon, StatusIcon } from "./icons";
import type { MessageVariant } from "./messageVariant";

const tones: Record<MessageVariant, string> = {
  info: "border-info text-info",
  success: "border-success text-success",
  warning: "border-warning text-warning",
  error: "border-danger text-danger",
};

export interface MessageBarProps {
  variant?: MessageVariant;
  title: ReactNode;
  children?: ReactNode;
  // With both, a close button of that name that calls onDismiss.
  dismissLabel?: string;
  onDismiss?: () => void;
}

export function MessageBar({ variant = "info", title, children, dismissLabel, onDismiss }: MessageBarProps) {
  const role = variant === "error" || variant === "warning" ? "alert" : "status";
  return (
    <div
      role={role}
      data-variant={variant}
      className={`flex gap-3 rounded-md border border-l-4 bg-surface-raised px-4 py-3 ${tones[variant]}`}
    >
      <StatusIcon variant={variant} />
      {/* A word longer than the bar (a path, a digest) breaks where it must; other words stay whole. */}
      <div className="flex min-w-0 flex-1 flex-col gap-1 text-ink wrap-anywhere">
        <p className="m-0 font-semibold">{title}</p>
        {children !== undefined && children !== null && <div className="text-sm">{children}</div>}
      </div>
      {onDismiss !== undefined && dismissLabel !== undefined && (
        <AriaButton
          aria-label={dismissLabel}
          onPress={onDismiss}
          className="-m-1 shrink-0 self-start rounded p-1 text-ink-muted outline-none hover:bg-surface-sunken focus-visible:ring-2 focus-visible:ring-primary"
        >
          <CloseIcon />
        </AriaButton>
      )}
    </div>
  );
}

// A region whose changes are announced: assertive ones at once ("alert"), polite ones when idle.
export function LiveRegion({
  politeness = "polite",
  className = "",
  children,
}: {
  politeness?: "polite" | "assertive";
  className?: string;
  children?: ReactNode;
}) {
  return (
    <div role={politeness === "assertive" ? "alert" : "status"} aria-live={politeness} className={className}>
      {children}
    </div>
  );
}
