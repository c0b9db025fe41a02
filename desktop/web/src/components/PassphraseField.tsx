import { texts } from "../lib/texts";
import { Checkbox } from "./Checkbox";
import { Field, TextInput } from "./Field";

export interface PassphraseInput {
  id: string;
  label: string;
  value: string;
  onChange: (value: string) => void;
  // What is wrong with the text: the box is marked while there is one, and a non-empty one is said under it.
  error?: string | null;
  // Enter in the box, for a form whose main action it should start.
  onEnter?: () => void;
}

export interface PassphraseFieldProps {
  inputs: readonly PassphraseInput[];
  shown: boolean;
  onShownChange: (shown: boolean) => void;
}

// Passphrase boxes (one, or one and its repetition) and the check box that shows or hides their text
// together. Nothing is spell-checked or offered for completion.
export function PassphraseField({ inputs, shown, onShownChange }: PassphraseFieldProps) {
  return (
    <>
      {inputs.map((input) => (
        <Field key={input.id} id={input.id} label={input.label} error={input.error ?? undefined}>
          <TextInput
            id={input.id}
            type={shown ? "text" : "password"}
            value={input.value}
            onChange={input.onChange}
            hasError={input.error !== undefined && input.error !== null}
            spellCheck={false}
            autoComplete="off"
            onEnter={input.onEnter}
          />
        </Field>
      ))}
      <Checkbox isSelected={shown} onChange={onShownChange}>
        {texts.showPassphrase}
      </Checkbox>
    </>
  );
}
