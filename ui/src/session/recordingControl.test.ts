import { ALL_FORMATS, BufferSource, Input } from "mediabunny";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { splitAccessUnits } from "../test/annexB";
import { RecordingControl } from "./recordingControl";
import { readClip, readX264Clip } from "../test/clip";

// The engine's download facility is out of reach here; the files handed to it are kept.
const saved: { bytes: Uint8Array; name: string }[] = [];
vi.mock("./download", () => ({ saveFile: (bytes: Uint8Array, name: string) => saved.push({ bytes, name }) }));

async function pictureSize(file: Uint8Array) {
  const input = new Input({ source: new BufferSource(file), formats: ALL_FORMATS });
  const track = (await input.getPrimaryVideoTrack())!;
  return { size: [await track.getDisplayWidth(), await track.getDisplayHeight()], packets: (await track.computePacketStats()).packetCount };
}

describe("recording control", () => {
  beforeEach(() => {
    saved.length = 0;
  });

  it("a key frame with another picture size ends the file and goes on in a new one, with a notice", async () => {
    const notices: string[] = [];
    const control = new RecordingControl(() => {}, (text) => notices.push(text));
    const small = splitAccessUnits(readClip()).map((u, i) => ({ ...u, at: 100 * i, sent: 100 * i }));
    const other = splitAccessUnits(readX264Clip())
      .slice(0, 5)
      .map((u, i) => ({ ...u, at: 1200 + 100 * i, sent: 1200 + 100 * i }));
    control.add(small[0]);
    await control.start();
    for (const u of [...small.slice(1), ...other]) control.add(u);
    await vi.waitFor(() => expect(saved).toHaveLength(1));
    await control.stop();

    expect(saved).toHaveLength(2);
    expect(await pictureSize(saved[0].bytes)).toEqual({ size: [160, 120], packets: 12 });
    expect(await pictureSize(saved[1].bytes)).toEqual({ size: [64, 48], packets: 5 });
    expect(notices).toEqual(["The remote screen changed size: the recording goes on in a new file"]);
    expect(control.active).toBe(false);
  });

  it("the same parameter set again on each key frame keeps one file", async () => {
    const control = new RecordingControl(() => {});
    const units = splitAccessUnits(readClip()).map((u, i) => ({ ...u, at: 100 * i, sent: 100 * i }));
    control.add(units[0]);
    await control.start();
    for (const u of [...units.slice(1), ...units.map((u) => ({ ...u, at: u.at + 1200, sent: u.sent + 1200 }))]) control.add(u);
    await control.stop();
    expect(saved).toHaveLength(1);
    expect(await pictureSize(saved[0].bytes)).toEqual({ size: [160, 120], packets: 24 });
  });
});
