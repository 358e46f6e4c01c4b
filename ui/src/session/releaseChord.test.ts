import { describe, expect, it } from "vitest";
import { ReleaseChord, type ChordAction } from "./releaseChord";

// "+Code" presses a key, "-Code" lets it go; "local" and "remote" say from then on whether the
// keys stay on the page. Each outcome reads as the strokes sent to the remote machine in the
// same notation, then "!action" when one is taken.
function run(steps: string[]): string[] {
  const chord = new ReleaseChord();
  let local = false;
  return steps.flatMap((step) => {
    if (step === "local" || step === "remote") {
      local = step === "local";
      return [];
    }
    const outcome = chord.handle({ code: step.slice(1), key: step.slice(1), released: step[0] === "-" }, local);
    const sent = outcome.send.map((s) => `${s.released ? "-" : "+"}${s.code}`);
    return outcome.action ? [...sent, `!${outcome.action as ChordAction}`] : sent;
  });
}

const CHORD = ["+ControlLeft", "+AltLeft", "+ShiftLeft"];
const CHORD_UPS = ["-ControlLeft", "-AltLeft", "-ShiftLeft"];
const LET_GO = ["-ShiftLeft", "-AltLeft", "-ControlLeft"];

describe("release chord", () => {
  it.each<[string, string[], string[]]>([
    ["plain typing passes through", ["+KeyA", "+KeyA", "-KeyA"], ["+KeyA", "+KeyA", "-KeyA"]],
    ["two of the three modifiers are ordinary keys", ["+ControlLeft", "+AltLeft", "+Delete", "-Delete", "-AltLeft", "-ControlLeft"], ["+ControlLeft", "+AltLeft", "+Delete", "-Delete", "-AltLeft", "-ControlLeft"]],
    ["the chord on its own releases the keyboard, and the remote sees every modifier go up", [...CHORD, ...LET_GO], ["+ControlLeft", "+AltLeft", "+ShiftLeft", ...CHORD_UPS, "!release"]],
    ["either side of each modifier counts, in any order", ["+ShiftRight", "+ControlRight", "+AltRight", "-AltRight", "-ShiftRight", "-ControlRight"], ["+ShiftRight", "+ControlRight", "+AltRight", "-ShiftRight", "-ControlRight", "-AltRight", "!release"]],
    ["F while held toggles full screen, locally, and does not release", [...CHORD, "+KeyF", "-KeyF", ...LET_GO], [...CHORD, ...CHORD_UPS, "!fullscreen"]],
    ["T shows the toolbar, D disconnects", [...CHORD, "+KeyT", "-KeyT", "+KeyD", ...LET_GO, "-KeyD"], [...CHORD, ...CHORD_UPS, "!toolbar", "!disconnect"]],
    ["a held action key acts once, not at each repeat", [...CHORD, "+KeyF", "+KeyF", "+KeyF", "-KeyF", ...LET_GO], [...CHORD, ...CHORD_UPS, "!fullscreen"]],
    ["another key while held stays local and spends the chord", [...CHORD, "+KeyQ", "-KeyQ", ...LET_GO], [...CHORD, ...CHORD_UPS]],
    ["letting one modifier go and taking it again keeps the chord", [...CHORD, "-AltLeft", "+AltLeft", ...LET_GO], [...CHORD, ...CHORD_UPS, "!release"]],
    ["a key held before the chord still gets its release on the remote", ["+KeyA", ...CHORD, "-KeyA", ...LET_GO], ["+KeyA", ...CHORD, ...CHORD_UPS, "-KeyA", "!release"]],
    ["after the chord, typing reaches the remote again", [...CHORD, ...LET_GO, "+KeyA", "-KeyA"], [...CHORD, ...CHORD_UPS, "!release", "+KeyA", "-KeyA"]],
    // Stray releases: Escape that left full screen, Tab after Alt+Tab went to the desktop.
    ["a release the remote never saw go down is not sent", ["-Escape", "+AltLeft", "-Tab", "-AltLeft"], ["+AltLeft", "-AltLeft"]],
    ["an action key let go after the chord is over is not sent", [...CHORD, "+KeyF", ...LET_GO, "-KeyF"], [...CHORD, ...CHORD_UPS, "!fullscreen"]],
    ["a key still held when the page takes the keys is let go on the remote at the next key", ["+KeyA", "+ShiftLeft", "local", "+Tab", "-Tab", "-KeyA", "-ShiftLeft"], ["+KeyA", "+ShiftLeft", "-KeyA", "-ShiftLeft"]],
    ["while the page has the keys, the chord hands them back", ["local", ...CHORD, ...LET_GO, "remote", "+KeyA", "-KeyA"], ["!resume", "+KeyA", "-KeyA"]],
    ["while the page has the keys, chord actions still act", ["local", ...CHORD, "+KeyF", "-KeyF", ...LET_GO], ["!fullscreen"]],
    ["a key pressed on the page and let go after handing back is not sent", ["local", "+Escape", "remote", "-Escape"], []],
  ])("%s", (_name, steps, expected) => {
    expect(run(steps)).toEqual(expected);
  });

  it("gives the releases of every key still down when the window loses the keyboard", () => {
    const chord = new ReleaseChord();
    for (const code of ["ControlLeft", "KeyC"]) chord.handle({ code, key: code, released: false });
    expect(chord.releaseAll().map((s) => `${s.released ? "-" : "+"}${s.code}`)).toEqual(["-ControlLeft", "-KeyC"]);
    expect(chord.releaseAll()).toEqual([]);
  });
});
