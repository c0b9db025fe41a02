import { useId, type ReactNode } from "react";
import { Label, Radio, RadioGroup } from "react-aria-components";

export interface Option<T extends string> {
  id: T;
  label: ReactNode;
  description?: ReactNode;
}

export interface OptionGroupProps<T extends string> {
  label: ReactNode;
  value: T;
  onChange: (id: T) => void;
  options: readonly Option<T>[];
}

// A vertical radio group; each option shows its label and, when given, its description.
//
// Each description is a plain element with an id of its own that only its radio points to. (A text in
// the radio's description slot would bind to the group's one slot: every radio would then share one id
// and be described by the first option's words.) The description sits inside the option's label so a
// click on it chooses the option; it is kept out of the radio's name, which is the label alone.
export function OptionGroup<T extends string>({ label, value, onChange, options }: OptionGroupProps<T>) {
  const idBase = useId();
  return (
    <RadioGroup
      value={value}
      onChange={(id) => onChange(id as T)}
      orientation="vertical"
      className="flex flex-col gap-2"
    >
      <Label className="font-medium">{label}</Label>
      {options.map((option) => (
        <Radio
          key={option.id}
          value={option.id}
          aria-describedby={option.description !== undefined ? `${idBase}-${option.id}` : undefined}
          // The focus is on a hidden input of one pixel, which is all the browser brings into view; the
          // whole option and its ring are wanted, at a window's bottom edge too.
          onFocus={(event) => event.target.closest("label")?.scrollIntoView({ block: "nearest" })}
          className="group relative flex scroll-my-1 cursor-default items-start gap-3 rounded-md border border-control px-3 py-2 data-[selected]:border-primary data-[selected]:bg-primary-soft data-[focus-visible]:ring-2 data-[focus-visible]:ring-primary"
        >
          <span className="mt-1 flex size-4 shrink-0 items-center justify-center rounded-full border border-control bg-surface group-data-[selected]:border-primary">
            <span className="size-2 rounded-full bg-primary opacity-0 group-data-[selected]:opacity-100" />
          </span>
          <span className="flex flex-col">
            <span className="font-medium">{option.label}</span>
            {option.description !== undefined && (
              <span id={`${idBase}-${option.id}`} aria-hidden="true" className="text-sm text-ink-muted">
                {option.description}
              </span>
            )}
          </span>
        </Radio>
      ))}
    </RadioGroup>
  );
}
