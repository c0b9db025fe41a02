import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PassphraseBox } from "./PassphraseBox";

// The generator's words with a hyphen of their own, each at the start, in the middle and at the end of
// a passphrase. What the box holds is what a selection, a drag or a screen reader takes from it, so it
// is the passphrase byte for byte, as is what Copy writes.
const hyphenated = ["drop-down", "felt-tip", "t-shirt", "yo-yo"];
const passphrasesWithHyphenatedWords = hyphenated.map((_, i) =>
  [
    hyphenated[i],
    "handiwork",
    "unplanned",
    hyphenated[(i + 1) % 4],
    "reimburse",
    "stagnancy",
    hyphenated[(i + 2) % 4],
  ].join("-"),
);

describe("the shown-once passphrase box", () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each(passphrasesWithHyphenatedWords)("holds %s exactly, selects it whole and copies it", async (passphrase) => {
    const written: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: (text: string) => (written.push(text), Promise.resolve()) },
    });
    render(<PassphraseBox passphrase={passphrase} description="Send it another way." />);
    const box = screen.getByLabelText<HTMLTextAreaElement>("Passphrase, shown once");
    expect(box.value).toBe(passphrase);
    act(() => box.focus());
    expect(box.value.slice(box.selectionStart, box.selectionEnd)).toBe(passphrase);
    fireEvent.click(screen.getByRole("button", { name: "Copy passphrase" }));
    await waitFor(() => expect(written).toEqual([passphrase]));
  });
});
