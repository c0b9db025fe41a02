import type { ReactNode, Ref } from "react";
import { Button as AriaButton } from "react-aria-components";

export type ButtonVariant = "primary" | "secondary" | "outline";

const variants: Record<ButtonVariant, string> = {
  primary: "bg-primary text-primary-ink border-transparent hover:brightness-110",
  secondary: "bg-surface-sunken text-ink border-control hover:bg-primary-soft",
  outline: "bg-transparent text-primary border-primary hover:bg-primary-soft",
};

export interface ButtonProps {
  variant?: ButtonVariant;
  size?: "small" | "medium";
  disabled?: boolean;
  busy?: boolean;
  onClick?: () => void;
  autoFocus?: boolean;
  "aria-label"?: string;
  className?: string;
  ref?: Ref<HTMLButtonElement>;
  children: ReactNode;
}

export function Button({
  variant = "primary",
  size = "medium",
  disabled = false,
  busy = false,
  onClick,
  autoFocus,
  className = "",
  ref,
  children,
  ...rest
}: ButtonProps) {
  const sizing = size === "small" ? "px-3 py-1 text-sm" : "px-4 py-2 text-base";
  return (
    <AriaButton
      {...rest}
      ref={ref}
      autoFocus={autoFocus}
      isDisabled={disabled}
      isPending={busy}
      onPress={onClick}
      className={`inline-flex items-center justify-center gap-2 rounded-md border font-medium transition-colors duration-150 ease-(--ease-standard) outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-offset-2 focus-visible:ring-offset-surface disabled:cursor-not-allowed disabled:opacity-45 data-[pending]:cursor-progress data-[pending]:opacity-75 ${sizing} ${variants[variant]} ${className}`}
    >
      {children}
    </AriaButton>
  );
}
