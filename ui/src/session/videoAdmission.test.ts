import { describe, expect, it } from "vitest";
import { VideoAdmission } from "./videoAdmission";
import { codedPicture } from "../test/h264Writer";
import { videoMessage } from "../test/messages";
import { MSG_VIDEO } from "./messages";

const DECISION = { decode: "D", skip: "-", stalled: "S", none: "." } as const;

// Messages: "I0"/"P3"/"b3" coded pictures (see codedPicture), "e" an empty access unit, "s" a
// message too short to read. Events: "x" video lost on the way, "n" a new stream, "r" the
// decoder replaced, "p3" a picture of unit 3 ("B" when it says video is back, else "p").
function run(sequence: string): string {
  const admission = new VideoAdmission();
  let out = "";
  for (const code of sequence.split(" ")) {
    if (code === "x") admission.lost();
    else if (code === "n") admission.newStream();
    else if (code === "r") admission.restarted();
    else if (code[0] === "p") out += admission.picture(Number(code.slice(1))) ? "B" : "p";
    else if (code === "e") out += DECISION[admission.admit(videoMessage([], false))];
    else if (code === "s") out += DECISION[admission.admit(Uint8Array.of(MSG_VIDEO, 0, 0))];
    else out += DECISION[admission.admit(videoMessage(codedPicture(code), code[0] === "I"))];
  }
  return out;
}

describe("video admission", () => {
  it.each([
    { why: "nothing decodes before the first key frame", sequence: "P1 I0 P1 P2", decisions: "-DDD" },
    { why: "a frame_num gap stalls once, then skips to the key frame", sequence: "I0 P1 P3 P4 I0 P1", decisions: "DDS-DD" },
    { why: "a gap behind video already lost is no new stall", sequence: "I0 P1 x P3 P4 I0", decisions: "DD--D" },
    { why: "a message too short to read loses video; an empty unit changes nothing", sequence: "I0 s P1 I0 e P1", decisions: "D.-D.D" },
    { why: "a new stream starts at a key frame", sequence: "I0 P1 n P2 I0 P1", decisions: "DD-DD" },
    { why: "pictures of a flowing stream say nothing", sequence: "I0 p1 P1 p2", decisions: "DpDp" },
    { why: "after a stall, the key frame's picture says video is back", sequence: "I0 P1 P3 p2 I0 p2 p3", decisions: "DDSpDpB" },
    { why: "after a restart, a picture of a unit sent after it does", sequence: "I0 P1 r p2 P2 p3", decisions: "DDpDB" },
  ])("$why: $sequence -> $decisions", ({ sequence, decisions }) => {
    expect(run(sequence)).toBe(decisions);
  });

  it("numbers the units it admits and counts what it kept away", () => {
    const admission = new VideoAdmission();
    for (const code of ["P1", "I0", "P1", "P3", "P4", "I0"]) admission.admit(videoMessage(codedPicture(code), code[0] === "I"));
    expect({ unit: admission.unit, key: admission.key, skipped: admission.skipped, missing: admission.missing }).toEqual({
      unit: 3,
      key: true,
      skipped: 3,
      missing: 1,
    });
  });
});
