import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installVideoWorker } from "../test/videoWorker";
import { WorkerVideo, setWorkerVideoEnabled, workerVideoSupported } from "./workerVideo";

const noEvents = { picture() {}, status() {}, recovered() {} };

describe("choice of the video worker", () => {
  beforeEach(() => {
    installVideoWorker();
    setWorkerVideoEnabled(null);
  });
  afterEach(() => {
    vi.unstubAllGlobals();
  });

  it.each([
    { stored: null, engine: true, worker: true },
    { stored: "on", engine: true, worker: true },
    { stored: "off", engine: true, worker: false },
    { stored: null, engine: false, worker: false },
  ])("preference $stored, engine with OffscreenCanvas $engine: worker $worker", ({ stored, engine, worker }) => {
    if (stored !== null) localStorage.setItem("velmora.videoWorker", stored);
    if (!engine) vi.stubGlobal("OffscreenCanvas", undefined);
    expect(workerVideoSupported(document.createElement("canvas"))).toBe(worker);
  });

  it("keeps a canvas that was handed over with its worker when switched off later", () => {
    const canvas = document.createElement("canvas");
    new WorkerVideo(canvas, noEvents, () => {});
    localStorage.setItem("velmora.videoWorker", "off");
    expect(workerVideoSupported(canvas)).toBe(true);
    expect(workerVideoSupported(document.createElement("canvas"))).toBe(false);
  });
});
