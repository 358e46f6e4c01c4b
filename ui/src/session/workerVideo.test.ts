import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { TestWorker, installVideoWorker } from "../test/videoWorker";
import { WorkerVideo, workerVideoSupported } from "./workerVideo";

const noEvents = { picture() {}, status() {}, recovered() {} };

describe("choice of the video worker", () => {
  beforeEach(() => {
    installVideoWorker();
    localStorage.clear();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    localStorage.clear();
    document.documentElement.classList.remove("velmora-software-rendering");
  });

  it.each([
    { stored: null, engine: true, software: false, worker: true },
    { stored: null, engine: true, software: true, worker: false },
    { stored: "on", engine: true, software: true, worker: true },
    { stored: "off", engine: true, software: false, worker: false },
    { stored: "on", engine: false, software: false, worker: false },
    { stored: null, engine: false, software: false, worker: false },
  ])(
    "preference $stored, engine with OffscreenCanvas $engine, drawing in software $software: worker $worker",
    ({ stored, engine, software, worker }) => {
      if (stored !== null) localStorage.setItem("velmora.videoWorker", stored);
      if (!engine) vi.stubGlobal("OffscreenCanvas", undefined);
      document.documentElement.classList.toggle("velmora-software-rendering", software);
      expect(workerVideoSupported(document.createElement("canvas"))).toBe(worker);
    },
  );

  it("keeps a canvas that was handed over with its worker when switched off later", () => {
    const canvas = document.createElement("canvas");
    new WorkerVideo(canvas, noEvents, () => {});
    localStorage.setItem("velmora.videoWorker", "off");
    expect(workerVideoSupported(canvas)).toBe(true);
    expect(workerVideoSupported(document.createElement("canvas"))).toBe(false);
  });

  it("ends the worker it made when the canvas cannot be handed over", () => {
    const canvas = document.createElement("canvas");
    Object.defineProperty(canvas, "transferControlToOffscreen", {
      value: () => {
        throw new DOMException("already has a context", "InvalidStateError");
      },
    });
    expect(() => new WorkerVideo(canvas, noEvents, () => {})).toThrow("already has a context");
    expect(TestWorker.instances.map((w) => w.terminated)).toEqual([true]);
    expect(workerVideoSupported(canvas)).toBe(true);
  });
});
