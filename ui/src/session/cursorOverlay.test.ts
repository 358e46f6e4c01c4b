import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cursorMessage } from "../test/messages";
import { CursorOverlay, engineImage, type OverlaySurface } from "./cursorOverlay";

// jsdom has no ImageData; this one applies the constructor checks of the HTML standard, which
// is what makes the engine refuse a pixel length other than 4 x width x height.
class TestImageData {
  readonly width: number;
  readonly height: number;
  constructor(
    readonly data: Uint8ClampedArray,
    width: number,
    height?: number,
  ) {
    if (data.length === 0 || data.length % 4 !== 0) throw new DOMException("bad length", "InvalidStateError");
    const pixels = data.length / 4;
    if (width === 0 || pixels % width !== 0) throw new DOMException("bad width", "IndexSizeError");
    if (height !== undefined && height !== pixels / width) throw new DOMException("bad height", "IndexSizeError");
    this.width = width;
    this.height = pixels / width;
  }
}

type Call = ["clear", number, number, number, number] | ["put", number, number, number, number];

// Records the calls and keeps which pixels hold cursor data, so tests can assert what the
// overlay shows rather than how it got there.
class RecordingSurface implements OverlaySurface {
  canvas = { width: 400, height: 300 };
  calls: Call[] = [];
  painted = new Set<string>();
  clearRect(x: number, y: number, w: number, h: number) {
    this.calls.push(["clear", x, y, w, h]);
    this.each(x, y, w, h, (key) => this.painted.delete(key));
  }
  putImageData(image: ImageData, x: number, y: number) {
    this.calls.push(["put", x, y, image.width, image.height]);
    this.each(x, y, image.width, image.height, (key) => this.painted.add(key));
  }
  // Setting a canvas's size clears its bitmap.
  resize(width: number, height: number) {
    this.canvas = { width, height };
    this.painted.clear();
  }
  // The overlay shows the cursor's rectangle and nothing else.
  showsOnly(x: number, y: number, w: number, h: number): boolean {
    const expected = new Set<string>();
    this.each(x, y, w, h, (key) => expected.add(key));
    return expected.size === this.painted.size && [...expected].every((key) => this.painted.has(key));
  }
  private each(x: number, y: number, w: number, h: number, visit: (key: string) => void) {
    for (let row = Math.max(0, y); row < Math.min(this.canvas.height, y + h); row++) {
      for (let col = Math.max(0, x); col < Math.min(this.canvas.width, x + w); col++) visit(`${col},${row}`);
    }
  }
}

describe("cursor overlay", () => {
  let surface: RecordingSurface;
  let overlay: CursorOverlay;
  let errors: ReturnType<typeof vi.spyOn>;

  beforeEach(() => {
    vi.stubGlobal("ImageData", TestImageData);
    surface = new RecordingSurface();
    overlay = new CursorOverlay(() => surface, engineImage);
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    errors.mockRestore();
  });

  it("draws the shape at the position minus the hotspot", () => {
    overlay.update(cursorMessage({ x: 100, y: 200, shape: { width: 32, height: 32, hotspotX: 5, hotspotY: 3, pixelLength: 4096 } }));
    expect(surface.calls.at(-1)).toEqual(["put", 95, 197, 32, 32]);
    expect(surface.showsOnly(95, 197, 32, 32)).toBe(true);
  });

  it("leaves nothing behind when the cursor moves, and clips at the edges", () => {
    overlay.update(cursorMessage({ x: 100, y: 100, shape: { width: 32, height: 32, hotspotX: 5, hotspotY: 3, pixelLength: 4096 } }));
    overlay.update(cursorMessage({ x: 200, y: 150 }));
    expect(surface.showsOnly(195, 147, 32, 32)).toBe(true);
    overlay.update(cursorMessage({ x: 398, y: 299 }));
    expect(surface.showsOnly(393, 296, 32, 32)).toBe(true);
    expect(surface.painted.size).toBe(7 * 4);
  });

  it("keeps the old shape and hotspot when the engine refuses the pixels, but moves", () => {
    overlay.update(cursorMessage({ x: 100, y: 200, shape: { width: 32, height: 32, hotspotX: 5, hotspotY: 3, pixelLength: 4096 } }));
    const first = overlay.image;
    surface.calls = [];
    overlay.update(cursorMessage({ x: 10, y: 20, shape: { width: 32, height: 32, hotspotX: 9, hotspotY: 9, pixelLength: 4000 } }));
    expect(errors).toHaveBeenCalledWith("Cursor shape error:", expect.any(DOMException));
    expect(overlay.image).toBe(first);
    expect([overlay.hotspotX, overlay.hotspotY]).toEqual([5, 3]);
    expect(surface.calls.at(-1)).toEqual(["put", 5, 17, 32, 32]);
  });

  it("hides without forgetting the shape", () => {
    overlay.update(cursorMessage({ x: 1, y: 1, shape: { width: 1, height: 1, hotspotX: 0, hotspotY: 0, pixelLength: 4 } }));
    surface.calls = [];
    overlay.update(cursorMessage({ visible: 0, x: 50, y: 60 }));
    expect(surface.painted.size).toBe(0);
    overlay.update(cursorMessage({ visible: 1, x: 50, y: 60 }));
    expect(surface.showsOnly(50, 60, 1, 1)).toBe(true);
  });

  it("ignores a message of 10 bytes; one of 11 moves and sets visibility", () => {
    overlay.update(cursorMessage({ x: 7, y: 8 }).subarray(0, 10));
    expect(surface.calls).toEqual([]);
    expect([overlay.visible, overlay.x, overlay.y]).toEqual([false, 0, 0]);
    overlay.update(cursorMessage({ x: 7, y: 8 }));
    expect([overlay.visible, overlay.x, overlay.y]).toEqual([true, 7, 8]);
    // No shape yet: nothing to show.
    expect(surface.painted.size).toBe(0);
    expect(surface.calls.filter((call) => call[0] === "put")).toEqual([]);
  });

  it("puts the cursor back after a new bitmap size cleared the overlay", () => {
    overlay.update(cursorMessage({ x: 4, y: 4, shape: { width: 2, height: 2, hotspotX: 1, hotspotY: 1, pixelLength: 16 } }));
    surface.resize(1920, 1080);
    overlay.redraw();
    expect(surface.showsOnly(3, 3, 2, 2)).toBe(true);
  });

  it("does nothing without a surface", () => {
    const detached = new CursorOverlay(() => null, engineImage);
    expect(() => detached.update(cursorMessage({ x: 1, y: 1 }))).not.toThrow();
  });
});
