import { useEffect, useRef, useState } from "react";
import { Button, TextArea } from "../components";
import { texts } from "../lib/texts";

export const copyResultMs = 1500;

export interface PassphraseBoxProps {
  passphrase: string;
  description: string;
}

// The generated passphrase, shown once: selected whole on focus, with a copy button whose result
// stays for a moment after the last press.
export function PassphraseBox({ passphrase, description }: PassphraseBoxProps) {
  const t = texts.protect;
  const [result, setResult] = useState<"copied" | "failed" | null>(null);
  const timer = useRef<number | null>(null);
  const presses = useRef(0);

  useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );

  const show = (shown: "copied" | "failed") => {
    setResult(shown);
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setResult(null);
    }, copyResultMs);
  };

  const copy = () => {
    // Only the last press's answer counts, so an earlier slow answer cannot overwrite a later one.
    const press = ++presses.current;
    let writing: Promise<void>;
    try {
      writing = navigator.clipboard.writeText(passphrase);
    } catch (error) {
      writing = Promise.reject(error);
    }
    writing.then(
      () => {
        if (press === presses.current) show("copied");
      },
      () => {
        if (press === presses.current) show("failed");
      },
    );
  };

  const shownText = result === "copied" ? t.copied : result === "failed" ? t.copyFailed : "";
  return (
    <div className="flex flex-col gap-1.5">
      {/* Where the focus goes when the job is done: the box itself would select the passphrase, putting it
          in the primary selection before the user asked for anything. */}
      <label
        id="shown-passphrase-label"
        htmlFor="shown-passphrase"
        tabIndex={-1}
        className="self-start rounded font-medium outline-none focus-visible:ring-2 focus-visible:ring-primary focus-visible:ring-offset-2 focus-visible:ring-offset-surface"
      >
        {t.shownOnce}
      </label>
      {/* Where the row is too short for the box to keep a few words a line beside the button, the button
          goes under the box. */}
      <div className="flex flex-wrap items-start gap-2">
        <div className="min-w-0 flex-[1_1_16rem]">
          <TextArea
            id="shown-passphrase"
            // Exactly the passphrase: what is selected, dragged, read aloud or pasted from the primary
            // selection must open the archive. A line may break inside a word with a hyphen of its own.
            value={passphrase}
            readOnly
            rows={2}
            grow
            monospace
            resizable={false}
            onFocus={(event) => event.currentTarget.select()}
          />
        </div>
        <Button variant="secondary" aria-label={t.copy} onClick={copy}>
          {/* As wide as its widest text, so the box beside it keeps its width and its lines. The other
              texts are drawn unseen by style alone, so the button's text is only what it shows. */}
          <span className="grid justify-items-center">
            {[t.copyLabel, t.copied, t.copyFailed].map((text) => (
              <span
                key={text}
                aria-hidden="true"
                data-text={text}
                className="invisible col-start-1 row-start-1 before:content-[attr(data-text)]"
              />
            ))}
            <span className="col-start-1 row-start-1">{result === null ? t.copyLabel : shownText}</span>
          </span>
        </Button>
      </div>
      <output className="sr-only">{shownText}</output>
      <p className="m-0 text-sm text-ink-muted">{description}</p>
    </div>
  );
}
