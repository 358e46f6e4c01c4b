import { describe, expect, it } from "vitest";
import { decodeBase64WithoutNative } from "../test/base64";
import { decodeBase64 } from "./base64";

const decoders = [
  ["selected", decodeBase64],
  ["atob", await decodeBase64WithoutNative()],
] as const;

describe.each(decoders)("base64 (%s)", (_name, decode) => {
  it("round-trips every byte value", () => {
    const bytes = Uint8Array.from({ length: 256 * 3 + 1 }, (_, i) => (i * 7) & 0xff);
    const text = btoa(String.fromCharCode(...bytes));
    expect(decode(text)).toEqual(bytes);
  });

  it("decodes padded tails", () => {
    const cases = [
      ["", []],
      ["AQ==", [1]],
      ["AQI=", [1, 2]],
      ["AQID", [1, 2, 3]],
    ] as const;
    for (const [text, want] of cases) expect(Array.from(decode(text)), text).toEqual(want);
  });

  it("throws on text that is not base64", () => {
    for (const bad of ["@@@@", "A", "AQ=Q"]) expect(() => decode(bad), bad).toThrow();
  });
});
