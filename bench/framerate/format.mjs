// Number and table formatting shared by the report's sections.
export const fixed = (value, digits = 1) =>
  value === null || value === undefined || Number.isNaN(value) ? "n/a" : value.toFixed(digits);
export const percent = (share) => (share === null || share === undefined ? "n/a" : `${(share * 100).toFixed(0)}%`);

export function table(rows) {
  const width = Math.max(...rows.map(([name]) => name.length)) + 2;
  for (const [name, value] of rows) console.log(`  ${name.padEnd(width)}${value}`);
}

export const verdict = (ok) => (ok ? "met" : "NOT met");
