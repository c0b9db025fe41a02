const units = ["B", "kB", "MB", "GB", "TB"] as const;

// Sizes for people on the page: powers of 1,000, in the user's locale, at most one decimal.
export function formatBytes(n: number): string {
  if (!Number.isFinite(n)) return "";
  let value = Math.abs(n);
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit += 1;
  }
  const text = value.toLocaleString(undefined, { maximumFractionDigits: unit === 0 ? 0 : 1 });
  return `${n < 0 ? "-" : ""}${text} ${units[unit]}`;
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function formatDuration(seconds: number): string {
  const t = Number.isFinite(seconds) ? Math.max(0, Math.round(seconds)) : 0;
  if (t < 60) return `${t} s`;
  if (t < 3600) return `${Math.floor(t / 60)} min ${twoDigits(t % 60)} s`;
  return `${Math.floor(t / 3600)} h ${twoDigits(Math.floor((t % 3600) / 60))} min`;
}

// Whole percent, rounded down. The fraction is first taken to a whole count of trillionths, so a
// fraction such as 0.29, whose product with 100 falls just short (28.999...), still reads 29%.
export function formatPercent(fraction: number): string {
  if (!Number.isFinite(fraction)) return "0%";
  const trillionths = Math.round(Math.min(1, Math.max(0, fraction)) * 1e12);
  return `${(trillionths - (trillionths % 1e10)) / 1e10}%`;
}

export function formatCount(n: number): string {
  return n.toLocaleString("en-US");
}

// Names longer than this are shortened in the middle to fit one line.
export const currentNameLimit = 56;

const isHighSurrogate = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLowSurrogate = (code: number) => code >= 0xdc00 && code <= 0xdfff;

// Shortens a long name in the middle, where names differ least. A character written as two UTF-16
// units is never split: the cut moves inward by one unit instead.
export function middleEllipsis(text: string): string {
  if (text.length <= currentNameLimit) return text;
  let head = 22;
  let tailStart = text.length - 33;
  if (isHighSurrogate(text.charCodeAt(head - 1))) head -= 1;
  if (isLowSurrogate(text.charCodeAt(tailStart))) tailStart += 1;
  return `${text.slice(0, head)}\u2026${text.slice(tailStart)}`;
}

export function baseName(path: string | null | undefined): string {
  if (path === null || path === undefined) return "";
  const pieces = path.split(/[/\\]/).filter((piece) => piece !== "");
  return pieces.length === 0 ? path : (pieces[pieces.length - 1] as string);
}
