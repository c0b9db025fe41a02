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
