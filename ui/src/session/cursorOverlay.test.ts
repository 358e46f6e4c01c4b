import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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

function cursorMsg(o: { visible?: number; x: number; y: number; shape?: { w: number; h: number; hx: number; hy: number; len: number } }) {
  const len = o.shape ? 31 + o.shape.len : 11;
  const m = new Uint8Array(len);
  const dv = new DataView(m.buffer);
  m[0] = 3;
  m[1] = o.visible ?? 1;
  m[2] = o.shape ? 1 : 0;
  dv.setInt32(3, o.x, true);
  dv.setInt32(7, o.y, true);
  if (o.shape) {
    dv.setUint32(11, o.shape.w, true);
    dv.setUint32(15, o.shape.h, true);
    dv.setInt32(19, o.shape.hx, true);
    dv.setInt32(23, o.shape.hy, true);
    dv.setUint32(27, o.shape.len, true);
  }
  return m;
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
    overlay.update(cursorMsg({ x: 100, y: 200, shape: { w: 32, h: 32, hx: 5, hy: 3, len: 4096 } }));
    expect(surface.calls.at(-1)).toEqual(["put", 95, 197, 32, 32]);
    expect(surface.showsOnly(95, 197, 32, 32)).toBe(true);
  });

  it("leaves nothing behind when the cursor moves, and clips at the edges", () => {
    overlay.update(cursorMsg({ x: 100, y: 100, shape: { w: 32, h: 32, hx: 5, hy: 3, len: 4096 } }));
    overlay.update(cursorMsg({ x: 200, y: 150 }));
    expect(surface.showsOnly(195, 147, 32, 32)).toBe(true);
    overlay.update(cursorMsg({ x: 398, y: 299 }));
    expect(surface.showsOnly(393, 296, 32, 32)).toBe(true);
    expect(surface.painted.size).toBe(7 * 4);
  });

  it("keeps the old shape and hotspot when the engine refuses the pixels, but moves", () => {
    overlay.update(cursorMsg({ x: 100, y: 200, shape: { w: 32, h: 32, hx: 5, hy: 3, len: 4096 } }));
    const first = overlay.image;
    surface.calls = [];
    overlay.update(cursorMsg({ x: 10, y: 20, shape: { w: 32, h: 32, hx: 9, hy: 9, len: 4000 } }));
    expect(errors).toHaveBeenCalledWith("Cursor shape error:", expect.any(DOMException));
    expect(overlay.image).toBe(first);
    expect([overlay.hotspotX, overlay.hotspotY]).toEqual([5, 3]);
    expect(surface.calls.at(-1)).toEqual(["put", 5, 17, 32, 32]);
  });

  it("hides without forgetting the shape", () => {
    overlay.update(cursorMsg({ x: 1, y: 1, shape: { w: 1, h: 1, hx: 0, hy: 0, len: 4 } }));
    surface.calls = [];
    overlay.update(cursorMsg({ visible: 0, x: 50, y: 60 }));
    expect(surface.painted.size).toBe(0);
    overlay.update(cursorMsg({ visible: 1, x: 50, y: 60 }));
    expect(surface.showsOnly(50, 60, 1, 1)).toBe(true);
  });

  it("ignores a message of 10 bytes; one of 11 moves and sets visibility", () => {
    overlay.update(cursorMsg({ x: 7, y: 8 }).subarray(0, 10));
    expect(surface.calls).toEqual([]);
    expect([overlay.visible, overlay.x, overlay.y]).toEqual([false, 0, 0]);
    overlay.update(cursorMsg({ x: 7, y: 8 }));
    expect([overlay.visible, overlay.x, overlay.y]).toEqual([true, 7, 8]);
    // No shape yet: nothing to show.
    expect(surface.painted.size).toBe(0);
    expect(surface.calls.filter((call) => call[0] === "put")).toEqual([]);
  });

  it("puts the cursor back after a new bitmap size cleared the overlay", () => {
    overlay.update(cursorMsg({ x: 4, y: 4, shape: { w: 2, h: 2, hx: 1, hy: 1, len: 16 } }));
    surface.resize(1920, 1080);
    overlay.redraw();
    expect(surface.showsOnly(3, 3, 2, 2)).toBe(true);
  });

  it("does nothing without a surface", () => {
    const detached = new CursorOverlay(() => null, engineImage);
    expect(() => detached.update(cursorMsg({ x: 1, y: 1 }))).not.toThrow();
  });
});
