import { describe, expect, it } from "vitest";
import { elapsedText } from "./RecordingClock";

describe("recording time", () => {
  it.each([
    [0, "0:00"],
    [59999, "0:59"],
    [61000, "1:01"],
    [3599000, "59:59"],
    [3725000, "1:02:05"],
  ])("%i ms reads %s", (ms, text) => {
    expect(elapsedText(ms)).toBe(text);
  });
});
