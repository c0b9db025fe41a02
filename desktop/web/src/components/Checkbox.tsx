import type { ReactNode } from "react";
import { Checkbox as AriaCheckbox } from "react-aria-components";
import { CheckIcon } from "./icons";

export interface CheckboxProps {
  isSelected: boolean;
  onChange: (selected: boolean) => void;
  children: ReactNode;
}

export function Checkbox({ isSelected, onChange, children }: CheckboxProps) {
  return (
    <AriaCheckbox
      isSelected={isSelected}
      onChange={onChange}
      className="group relative flex w-fit cursor-default items-center gap-2"
    >
      {({ isSelected: selected }) => (
        <>
          <span
            className={`flex size-5 items-center justify-center rounded border group-data-[focus-visible]:ring-2 group-data-[focus-visible]:ring-primary ${
              selected ? "border-primary bg-primary text-primary-ink" : "border-control bg-surface"
            }`}
          >
            {selected && <CheckIcon />}
          </span>
          <span>{children}</span>
        </>
      )}
    </AriaCheckbox>
  );
}
