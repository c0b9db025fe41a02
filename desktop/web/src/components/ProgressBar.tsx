import type { ReactNode } from "react";
import { Label, ProgressBar as AriaProgressBar } from "react-aria-components";

export interface ProgressBarProps {
  label: ReactNode;
  value?: number | null;
  valueText: string;
}

// A bar filled to the value (clamped to 0-100), or an indeterminate bar when there is no value; the
// value text is shown beside it and is what assistive technology reads.
export function ProgressBar({ label, value, valueText }: ProgressBarProps) {
  const known = value !== undefined && value !== null && Number.isFinite(value);
  const clamped = known ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <AriaProgressBar
      value={clamped}
      minValue={0}
      maxValue={100}
      isIndeterminate={!known}
      valueLabel={valueText}
      className="flex flex-col gap-1.5"
    >
      <div className="flex items-baseline justify-between gap-4">
        <Label className="font-medium">{label}</Label>
        <span className="text-sm tabular-nums text-ink-muted">{valueText}</span>
      </div>
      <div className="relative h-2 overflow-hidden rounded-full bg-surface-sunken">
        {known ? (
          // No easing of the width: reports come every tenth of a second, and an eased bar keeps
          // chasing them, trailing the percentage written beside it.
          <div
            data-testid="progress-fill"
            className="h-full rounded-full bg-primary"
            style={{ width: `${clamped}%` }}
          />
        ) : (
          <div
            data-testid="progress-indeterminate"
            className="absolute inset-y-0 w-2/5 rounded-full bg-primary animate-[nb-indeterminate_1.4s_ease-in-out_infinite]"
          />
        )}
      </div>
    </AriaProgressBar>
  );
}
