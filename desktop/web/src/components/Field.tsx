import {
  createContext,
  useContext,
  useLayoutEffect,
  useRef,
  type ChangeEvent,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";

interface FieldInfo {
  describedBy: string | undefined;
  invalid: boolean;
}

const FieldContext = createContext<FieldInfo>({ describedBy: undefined, invalid: false });

export interface FieldProps {
  id: string;
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
  children: ReactNode;
}

// A label bound to the control with the given id, then the hint, then the error; the control is
// described by both, and the error is announced when it appears.
export function Field({ id, label, hint, error, children }: FieldProps) {
  const hasHint = hint !== undefined && hint !== null && hint !== "";
  const hasError = error !== undefined && error !== null && error !== "";
  const describedBy = [hasHint ? `${id}-hint` : null, hasError ? `${id}-error` : null]
    .filter((part) => part !== null)
    .join(" ");
  return (
    <div className="flex flex-col gap-1.5">
      <label htmlFor={id} className="font-medium">
        {label}
      </label>
      <FieldContext.Provider value={{ describedBy: describedBy || undefined, invalid: hasError }}>
        {children}
      </FieldContext.Provider>
      {hasHint && (
        <p id={`${id}-hint`} className="m-0 text-sm text-ink-muted">
          {hint}
        </p>
      )}
      {hasError && (
        <p id={`${id}-error`} role="alert" className="m-0 text-sm font-medium text-danger">
          {error}
        </p>
      )}
    </div>
  );
}

const boxStyle =
  "w-full rounded-md border bg-surface px-3 py-2 text-ink outline-none transition-colors focus-visible:ring-2 focus-visible:ring-primary";

export interface TextInputProps {
  id: string;
  type?: "text" | "password";
  value: string;
  onChange: (value: string) => void;
  hasError?: boolean;
  spellCheck?: boolean;
  autoComplete?: string;
  monospace?: boolean;
  // Enter in the box, for a form whose main action it should start.
  onEnter?: () => void;
}

export function TextInput({
  id,
  type = "text",
  value,
  onChange,
  hasError = false,
  spellCheck,
  autoComplete,
  monospace = false,
  onEnter,
}: TextInputProps) {
  const field = useContext(FieldContext);
  const invalid = hasError || field.invalid;
  return (
    <input
      id={id}
      type={type}
      value={value}
      onChange={(event: ChangeEvent<HTMLInputElement>) => onChange(event.target.value)}
      onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
        // Not while an input method is composing: its Enter confirms the composed text.
        if (onEnter === undefined || event.key !== "Enter" || event.nativeEvent.isComposing) return;
        event.preventDefault();
        onEnter();
      }}
      spellCheck={spellCheck}
      autoComplete={autoComplete}
      aria-describedby={field.describedBy}
      aria-invalid={invalid || undefined}
      className={`${boxStyle} ${invalid ? "border-danger" : "border-control"} ${monospace ? "font-mono" : ""}`}
    />
  );
}

export interface TextAreaProps {
  id: string;
  value: string;
  readOnly?: boolean;
  rows?: number;
  monospace?: boolean;
  resizable?: boolean;
  // Grows with its text instead of scrolling it, so every line stays in sight; rows is then the least.
  grow?: boolean;
  onChange?: (value: string) => void;
  onFocus?: (event: FocusEvent<HTMLTextAreaElement>) => void;
}

export function TextArea({
  id,
  value,
  readOnly = false,
  rows = 3,
  monospace = false,
  resizable = true,
  grow = false,
  onChange,
  onFocus,
}: TextAreaProps) {
  const field = useContext(FieldContext);
  const box = useRef<HTMLTextAreaElement>(null);

  // The height follows the text whenever the text or the box's width changes.
  useLayoutEffect(() => {
    const element = box.current;
    if (!grow || !element) return;
    const fit = () => {
      element.style.height = "auto";
      const borders = element.offsetHeight - element.clientHeight;
      element.style.height = `${element.scrollHeight + borders}px`;
    };
    fit();
    if (typeof ResizeObserver === "undefined") return;
    let width = element.clientWidth;
    const observer = new ResizeObserver(() => {
      if (element.clientWidth === width) return;
      width = element.clientWidth;
      fit();
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, [grow, value]);

  return (
    <textarea
      ref={box}
      id={id}
      value={value}
      readOnly={readOnly}
      rows={rows}
      onChange={(event) => onChange?.(event.target.value)}
      onFocus={onFocus}
      aria-describedby={field.describedBy}
      className={`${boxStyle} border-control ${monospace ? "font-mono" : ""} ${
        resizable && !grow ? "" : "resize-none"
      } ${grow ? "overflow-hidden" : ""}`}
    />
  );
}
