// How the page shows a name it did not write itself: a path from a drop, a picker, a mail or the backend.
//
// Such a name may hold characters that draw nothing but change what is around them: bidirectional
// controls turn "invoice\u202Efdp.exe" into what reads as "invoiceexe.pdf", zero-width characters make two
// different names look alike, and control characters draw boxes or nothing. The page shows each of them
// as its code ("\u202E"), so the name reads as what it is, and keeps every inserted name in its own
// bidirectional island, so a right-to-left name cannot reorder the sentence it stands in.

// Control characters, format characters (bidirectional controls, zero-width spaces, the byte order mark,
// tags) and the line and paragraph separators. The zero-width joiner and non-joiner stay: they shape
// letters in several scripts and join emoji, and they cannot reorder anything.
const invisible = /(?![\u200c\u200d])[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]/gu;

const codeOf = (character: string) => {
  const code = character.codePointAt(0) ?? 0;
  const hex = code.toString(16).toUpperCase();
  return code > 0xffff ? `\\u{${hex}}` : `\\u${hex.padStart(4, "0")}`;
};

// The name with every invisible character written as its code.
export function visibleText(text: string): string {
  return text.replace(invisible, codeOf);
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
