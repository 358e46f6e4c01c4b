// Nearest integer, halves upward.
export const roundHalfUp = (x: number): number => Math.floor(x + 0.5);
