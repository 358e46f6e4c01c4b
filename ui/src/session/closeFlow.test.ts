import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emitShellEvent, installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { DOWNLOAD_WAIT_MS, closeWithSession, sameDownload } from "./closeFlow";

describe("closing the window during a session", () => {
  let bridge: FakeBridge;
  let log: string[];
  beforeEach(() => {
    bridge = installFakeBridge();
    log = [];
  });
  afterEach(() => vi.useRealTimers());

  // A session whose recording is saved under `name` (or none is running), logging each step.
  const session = (name: string | null) => ({
    finishRecording: async () => {
      log.push(`saved ${name}`);
      return name;
    },
    disconnect: () => log.push("disconnect"),
  });
  const closed = () => bridge.shell.ops().includes("close_window");

  it("waits until the shell has written the recording, then stops the stream, then closes", async () => {
    const closing = closeWithSession(session("rec.mp4"));
    await vi.waitFor(() => expect(log).toEqual(["saved rec.mp4"]));
    // Another file's report does not count.
    emitShellEvent("velmora-download", { name: "other.mp4", path: "/d/other.mp4", folder: "/d" });
    await Promise.resolve();
    expect(closed()).toBe(false);
    emitShellEvent("velmora-download", { name: "rec.mp4", error: "No space left on device" });
    expect(await closing).toBe(true);
    expect(log).toEqual(["saved rec.mp4", "disconnect"]);
    expect(bridge.shell.ops()).toEqual(["close_window"]);
  });

  it("knows the recording under the name the shell gave a taken name", () => {
    expect(
      [
        ["rec-1.mp4", "rec-1.mp4"],
        ["rec-1 (1).mp4", "rec-1.mp4"],
        ["rec-1_2.mp4", "rec-1.mp4"],
        ["rec-10.mp4", "rec-1.mp4"],
        ["rec-1 (1).webm", "rec-1.mp4"],
        ["other.mp4", "rec-1.mp4"],
      ].map(([reported, suggested]) => sameDownload(reported, suggested)),
    ).toEqual([true, true, true, false, false, false]);
  });

  it("does not wait for a download when nothing was recording, and without a session just closes", async () => {
    expect(await closeWithSession(session(null))).toBe(true);
    expect(log).toEqual(["saved null", "disconnect"]);
    expect(await closeWithSession(null)).toBe(true);
    expect(bridge.shell.ops()).toEqual(["close_window", "close_window"]);
  });

  it("closes after a limit when the shell never reports the download", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const closing = closeWithSession(session("rec.mp4"));
    await vi.advanceTimersByTimeAsync(DOWNLOAD_WAIT_MS - 1);
    expect(closed()).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await closing).toBe(true);
  });

  it("reports a refused close, so the screen can leave the session instead", async () => {
    bridge.shell.refuse("close_window", "not now");
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await closeWithSession(session(null))).toBe(false);
  });
});
