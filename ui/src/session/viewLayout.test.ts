import { describe, expect, it } from "vitest";
import type { Box } from "./input";
import { edgePanStep, pictureBox, pointerToRemote, surfaceLayout, type ScalingMode, type Size, type SurfaceLayout } from "./viewLayout";

// The surface's box in viewport coordinates, as the page reads it from the element: the view's
// box and the surface's place in it, less how far it is scrolled.
function surfaceOnScreen(layout: SurfaceLayout, view: { left: number; top: number }, scroll: { x: number; y: number }): Box {
  return {
    left: view.left + layout.left - scroll.x,
    top: view.top + layout.top - scroll.y,
    width: layout.width,
    height: layout.height,
  };
}

const FULL_HD = { width: 1920, height: 1080 };

describe("surface layout", () => {
  it.each<[ScalingMode, number, { width: number; height: number }, number[]]>([
    // mode, dpr, view -> left, top, width, height, content width, content height
    ["fit", 1, { width: 800, height: 600 }, [0, 0, 800, 600, 800, 600]],
    ["fit", 2, { width: 800, height: 600 }, [0, 0, 800, 600, 800, 600]],
    ["one_to_one", 1, { width: 800, height: 600 }, [0, 0, 1920, 1080, 1920, 1080]],
    ["one_to_one", 2, { width: 800, height: 600 }, [0, 30, 960, 540, 960, 600]],
    ["one_to_one", 2, { width: 1200, height: 700 }, [120, 80, 960, 540, 1200, 700]],
  ])("%s at DPR %d in %o", (mode, dpr, view, expected) => {
    const l = surfaceLayout(mode, FULL_HD, view, dpr);
    expect([l.left, l.top, l.width, l.height, l.contentWidth, l.contentHeight]).toEqual(expected);
  });

  it("fills the view in 1:1 until a picture has come", () => {
    expect(surfaceLayout("one_to_one", null, { width: 640, height: 480 }, 2)).toMatchObject({ width: 640, height: 480 });
  });
});

describe("pointer to remote pixel", () => {
  // The view sits 10 px below the top of the window. Expected: the remote pixel under the pointer.
  const VIEW = { left: 0, top: 10, width: 800, height: 600 };
  it.each<[ScalingMode, number, { x: number; y: number }, { x: number; y: number }, [number, number]]>([
    // Fit: a 16:9 picture letterboxed in a 4:3 view, drawn 800x450 from y 85.
    ["fit", 1, { x: 0, y: 0 }, { x: 0, y: 85 }, [0, 0]],
    ["fit", 1, { x: 0, y: 0 }, { x: 400, y: 310 }, [960, 540]],
    ["fit", 2, { x: 0, y: 0 }, { x: 800, y: 535 }, [1920, 1080]],
    ["fit", 2, { x: 0, y: 0 }, { x: 200, y: 160 }, [480, 180]],
    // 1:1 at DPR 1: CSS pixels are remote pixels, shifted by the scroll.
    ["one_to_one", 1, { x: 0, y: 0 }, { x: 100, y: 60 }, [100, 50]],
    ["one_to_one", 1, { x: 1120, y: 480 }, { x: 100, y: 60 }, [1220, 530]],
    ["one_to_one", 1, { x: 1120, y: 480 }, { x: 800, y: 610 }, [1920, 1080]],
    // 1:1 at DPR 2: each CSS pixel covers two remote pixels; the picture is centred vertically.
    ["one_to_one", 2, { x: 0, y: 0 }, { x: 100, y: 90 }, [200, 100]],
    ["one_to_one", 2, { x: 160, y: 0 }, { x: 100, y: 90 }, [520, 100]],
    ["one_to_one", 2, { x: 160, y: 0 }, { x: 800, y: 580 }, [1920, 1080]],
  ])("%s at DPR %d, scrolled %o, pointer %o", (mode, dpr, scroll, pointer, [px, py]) => {
    const layout = surfaceLayout(mode, FULL_HD, VIEW, dpr);
    const { x, y } = pointerToRemote(pointer.x, pointer.y, surfaceOnScreen(layout, VIEW, scroll), FULL_HD);
    expect([Math.round((x / 65535) * FULL_HD.width), Math.round((y / 65535) * FULL_HD.height)]).toEqual([px, py]);
  });

  it("sends a pointer beyond the picture as its nearest edge", () => {
    const layout = surfaceLayout("one_to_one", FULL_HD, VIEW, 2);
    expect(pointerToRemote(5, 15, surfaceOnScreen(layout, VIEW, { x: 0, y: 0 }), FULL_HD)).toEqual({ x: 341, y: 0 });
  });

  // Windows of one shape showing pictures of another: the box the picture is drawn in (CSS
  // pixels, the view 10 px below the window's top), where 20% and 80% of it land, and where the
  // bars land.
  describe.each<[string, ScalingMode, number, Size, Size, [number, number, number, number]]>([
    // name, mode, DPR, view, picture -> picture's box: left, top, width, height
    ["a wider picture, letterboxed", "fit", 1, { width: 1200, height: 800 }, FULL_HD, [0, 72.5, 1200, 675]],
    ["a taller picture, pillarboxed", "fit", 1, { width: 1200, height: 800 }, { width: 1080, height: 1920 }, [375, 10, 450, 800]],
    ["a 5:4 picture in a 16:9 window", "fit", 1, { width: 1600, height: 900 }, { width: 1280, height: 1024 }, [237.5, 10, 1125, 900]],
    ["a 16:9 picture in a portrait window", "fit", 1, { width: 800, height: 1000 }, FULL_HD, [0, 285, 800, 450]],
    ["a picture of the window's shape", "fit", 1, { width: 1200, height: 800 }, { width: 1200, height: 800 }, [0, 10, 1200, 800]],
    ["a wider picture at scale 2", "fit", 2, { width: 1200, height: 800 }, FULL_HD, [0, 72.5, 1200, 675]],
    ["a taller picture at scale 2", "fit", 2, { width: 1200, height: 800 }, { width: 1080, height: 1920 }, [375, 10, 450, 800]],
    ["the window's shape at scale 2", "fit", 2, { width: 1200, height: 800 }, { width: 2400, height: 1600 }, [0, 10, 1200, 800]],
    ["1:1 at scale 2, smaller than the view", "one_to_one", 2, { width: 1200, height: 800 }, FULL_HD, [120, 140, 960, 540]],
  ])("%s", (_name, mode, dpr, view, picture, [left, top, width, height]) => {
    const viewBox = { left: 0, top: 10, ...view };
    const surface = surfaceOnScreen(surfaceLayout(mode, picture, viewBox, dpr), viewBox, { x: 0, y: 0 });
    const remote = (x: number, y: number) => pointerToRemote(x, y, surface, picture);

    it("is where the picture is drawn", () => {
      expect(pictureBox(surface, picture)).toEqual({ left, top, width, height });
    });

    it("20% and 80% of the picture arrive as 20% and 80%", () => {
      for (const fx of [0.2, 0.8]) {
        for (const fy of [0.2, 0.8]) {
          const { x, y } = remote(left + fx * width, top + fy * height);
          expect([x / 65535, y / 65535].map((v) => v.toFixed(4))).toEqual([fx.toFixed(4), fy.toFixed(4)]);
        }
      }
    });

    // Over a bar, or beyond the picture at 1:1: the picture's nearest edge.
    it("the view's corners and edge midpoints arrive as the picture's", () => {
      const [right, bottom, midX, midY] = [view.width, 10 + view.height, view.width / 2, 10 + view.height / 2];
      expect([remote(0, 10), remote(right, bottom), remote(midX, 10), remote(0, midY)]).toEqual([
        { x: 0, y: 0 },
        { x: 65535, y: 65535 },
        { x: 32768, y: 0 },
        { x: 0, y: 32768 },
      ]);
    });
  });
});

describe("edge panning", () => {
  const VIEW = { left: 0, top: 0, width: 800, height: 600 };
  const CONTENT = { width: 1920, height: 1080 };
  it.each<[string, { x: number; y: number }, { x: number; y: number }, { dx: number; dy: number }]>([
    ["still in the middle", { x: 400, y: 300 }, { x: 100, y: 100 }, { dx: 0, dy: 0 }],
    ["full speed at the right edge", { x: 799, y: 300 }, { x: 100, y: 100 }, { dx: 24, dy: 0 }],
    ["half speed half-way into the left zone", { x: 24, y: 300 }, { x: 100, y: 100 }, { dx: -12, dy: 0 }],
    ["no further than the content's start", { x: 0, y: 0 }, { x: 5, y: 0 }, { dx: -5, dy: 0 }],
    ["no further than the content's end", { x: 799, y: 599 }, { x: 1115, y: 480 }, { dx: 5, dy: 0 }],
  ])("%s", (_name, pointer, scroll, step) => {
    expect(edgePanStep(pointer, VIEW, scroll, CONTENT)).toEqual(step);
  });
});
