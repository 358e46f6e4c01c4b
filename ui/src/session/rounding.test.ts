import { describe, expect, it } from "vitest";
import { roundHalfUp } from "./rounding";

describe("roundHalfUp", () => {
  it("rounds halves upward", () => {
    expect([0.5, 1.5, 2.4999, 32767.5].map(roundHalfUp)).toEqual([1, 2, 2, 32768]);
  });
});
