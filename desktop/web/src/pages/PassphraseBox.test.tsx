import { describe, expect, it } from "vitest";
import { copiedPassphraseText, shownPassphraseText } from "./PassphraseBox";

// A line of the shown passphrase may break only after a hyphen between two words; a word's own hyphen
// is shown as a non-breaking one, and a copy gives the passphrase back as it is.
describe("the generated passphrase as the box shows it", () => {
  const nb = "\u2011";
  it.each([
    ["no hyphenated word", "zoom-abacus-lemon", "zoom-abacus-lemon"],
    ["one at the start", "drop-down-zoom-abacus", `drop${nb}down-zoom-abacus`],
    ["one at the end", "zoom-abacus-t-shirt", `zoom-abacus-t${nb}shirt`],
    ["every one of the list", "drop-down-felt-tip-t-shirt-yo-yo", `drop${nb}down-felt${nb}tip-t${nb}shirt-yo${nb}yo`],
    ["the same one twice in a row", "yo-yo-yo-yo-zoom", `yo${nb}yo-yo${nb}yo-zoom`],
    ["only whole words", "redrop-down-tips-felt-tipsy", "redrop-down-tips-felt-tipsy"],
    ["a passphrase of characters", "k7wqz3m9ab2cd", "k7wqz3m9ab2cd"],
  ])("%s", (_name, passphrase, shown) => {
    expect(shownPassphraseText(passphrase)).toBe(shown);
    expect(copiedPassphraseText(shownPassphraseText(passphrase))).toBe(passphrase);
  });
});
