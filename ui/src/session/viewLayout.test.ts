import { describe, expect, it } from "vitest";
import { edgePanStep, pointerToRemote, surfaceLayout, surfaceOnScreen, type ScalingMode } from "./viewLayout";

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
    // Fit: the surface is the whole view, a 16:9 picture letterboxed in a 4:3 view.
    ["fit", 1, { x: 0, y: 0 }, { x: 0, y: 10 }, [0, 0]],
    ["fit", 1, { x: 0, y: 0 }, { x: 400, y: 310 }, [960, 540]],
    ["fit", 2, { x: 0, y: 0 }, { x: 800, y: 610 }, [1920, 1080]],
    ["fit", 2, { x: 0, y: 0 }, { x: 200, y: 160 }, [480, 270]],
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
    const { x, y } = pointerToRemote(pointer.x, pointer.y, surfaceOnScreen(layout, VIEW, scroll));
    expect([Math.round((x / 65535) * FULL_HD.width), Math.round((y / 65535) * FULL_HD.height)]).toEqual([px, py]);
  });

  it("sends a pointer beyond the picture as its nearest edge", () => {
    const layout = surfaceLayout("one_to_one", FULL_HD, VIEW, 2);
    expect(pointerToRemote(5, 15, surfaceOnScreen(layout, VIEW, { x: 0, y: 0 }))).toEqual({ x: 341, y: 0 });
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
