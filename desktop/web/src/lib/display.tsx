// How the page shows a name it did not write itself: a path from a drop, a picker, a mail or the backend.
//
// Such a name may hold characters that draw nothing but change what is around them: bidirectional
// controls turn "invoice\u202Efdp.exe" into what reads as "invoiceexe.pdf", zero-width characters and
// variation selectors make two different names look alike, and control characters draw boxes or nothing.
// The page shows each of them as its code, by the program's one rule (the library's escape_controls, which
// the console and the desktop program's notices use): a control character or DEL as "\x1b", any other as
// "\u{202e}". It keeps every inserted name in its own bidirectional island, so a right-to-left name cannot
// reorder the sentence it stands in. The shared table of names (src/contract/tests/shown_names.json) holds
// every place to that rule.

// Control characters, format characters (bidirectional controls, zero-width spaces, the byte order mark,
// tags), the line and paragraph separators, and every default-ignorable code point (variation selectors,
// the combining grapheme joiner, the Hangul fillers, ...).
const hidden = String.raw`[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Default_Ignorable_Code_Point}]`;

// Where the page differs from the rule: it keeps the few of those characters that visibly change how it
// draws the characters around them. The zero-width joiner inside an emoji makes one picture of two, and
// the emoji variation selector after a pictograph draws it as an emoji; the joiner and non-joiner between
// letters of a script whose letters join or form conjuncts shape those letters.
//
// The scripts whose letters join (Arabic, Syriac, N'Ko, Mongolian, Adlam) or form conjuncts (the Indic ones).
const joiningScripts = "Arabic Syriac Nko Mongolian Adlam Devanagari Bengali Gurmukhi Gujarati Oriya Tamil Telugu"
  .concat(" Kannada Malayalam Sinhala")
  .split(" ");
const shaped = joiningScripts.map((script) => String.raw`\p{Script=${script}}`).join("");
const kept = [
  String.raw`(?<=\p{Extended_Pictographic}[\p{Emoji_Modifier}\uFE0F]?)\u200D(?=\p{Extended_Pictographic})`,
  String.raw`(?<=\p{Extended_Pictographic})\uFE0F`,
  String.raw`(?<=[\p{L}\p{M}])(?<=[${shaped}])[\u200C\u200D](?=[\p{L}\p{M}])(?=[${shaped}])`,
].join("|");
const shownAsCode = new RegExp(`(${kept})|${hidden}`, "gu");

const codeOf = (character: string) => {
  const code = character.codePointAt(0) ?? 0;
  if (code < 0x20 || code === 0x7f) return `\\x${code.toString(16).padStart(2, "0")}`;
  return `\\u{${code.toString(16)}}`;
};

// The name with every invisible character written as its code.
export function visibleText(text: string): string {
  return text.replace(shownAsCode, (character: string, keep: string | undefined) =>
    keep === undefined ? codeOf(character) : character,
  );
}

// First-strong isolate and pop directional isolate: the name between them is laid out on its own.
const isolateStart = "\u2068";
const isolateEnd = "\u2069";

// The name made visible and isolated, for putting into a sentence of `texts`.
export function isolated(text: string): string {
  return `${isolateStart}${visibleText(text)}${isolateEnd}`;
}

// The same for a name that stands in an element of its own.
export function Name({ text }: { text: string }) {
  return <bdi>{visibleText(text)}</bdi>;
}
