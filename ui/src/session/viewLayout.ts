// Where the remote picture sits on the session screen in each scaling mode, and which remote
// position a pointer at a viewport point stands for.
//
// Fit: the surface fills the view and the picture is letterboxed inside it (object-fit: contain);
// positions span the picture's own box, and a pointer over a bar stands for the picture's nearest
// edge. 1:1: one remote pixel per device pixel, so the surface is the picture's size divided by
// the device pixel ratio, centred while smaller than the view and panned (scrolled) while larger.
import { normalise, type Box } from "./input";

export type ScalingMode = "fit" | "one_to_one";

export interface Size {
  width: number;
  height: number;
}

// The surface's box in the scrolled content, and the content's size, in CSS pixels.
export interface SurfaceLayout extends Box {
  contentWidth: number;
  contentHeight: number;
}

export function surfaceLayout(mode: ScalingMode, picture: Size | null, view: Size, dpr: number): SurfaceLayout {
  if (mode === "fit" || !picture || picture.width <= 0 || picture.height <= 0) {
    return { left: 0, top: 0, width: view.width, height: view.height, contentWidth: view.width, contentHeight: view.height };
  }
  const ratio = dpr > 0 ? dpr : 1;
  const width = picture.width / ratio;
  const height = picture.height / ratio;
  return {
    left: Math.max(0, (view.width - width) / 2),
    top: Math.max(0, (view.height - height) / 2),
    width,
    height,
    contentWidth: Math.max(view.width, width),
    contentHeight: Math.max(view.height, height),
  };
}

// The box the picture is drawn in inside the surface: scaled to fit and centred, as
// object-fit: contain draws it. Without a picture size, the whole surface.
export function pictureBox(surface: Box, picture: Size | null): Box {
  if (!picture || picture.width <= 0 || picture.height <= 0 || surface.width <= 0 || surface.height <= 0) return surface;
  const scale = Math.min(surface.width / picture.width, surface.height / picture.height);
  const width = picture.width * scale;
  const height = picture.height * scale;
  return {
    left: surface.left + (surface.width - width) / 2,
    top: surface.top + (surface.height - height) / 2,
    width,
    height,
  };
}

// The pointer's position as the mouse-event message carries it, 0..65535 across the picture.
export const pointerToRemote = (clientX: number, clientY: number, surface: Box, picture: Size | null) =>
  normalise(clientX, clientY, pictureBox(surface, picture));

// Panning at the edges: within EDGE_PX of an edge of the view the content scrolls toward it, the
// faster the nearer the pointer is to the edge. Returns the scroll step for one display frame.
export const EDGE_PX = 48;
export const MAX_PAN_STEP = 24;

function axisStep(pointer: number, start: number, length: number): number {
  const fromStart = pointer - start;
  const fromEnd = start + length - pointer;
  if (fromStart < EDGE_PX) return -Math.ceil(((EDGE_PX - Math.max(0, fromStart)) / EDGE_PX) * MAX_PAN_STEP);
  if (fromEnd < EDGE_PX) return Math.ceil(((EDGE_PX - Math.max(0, fromEnd)) / EDGE_PX) * MAX_PAN_STEP);
  return 0;
}

export function edgePanStep(
  pointer: { x: number; y: number },
  view: Box,
  scroll: { x: number; y: number },
  content: Size,
): { dx: number; dy: number } {
  const clampStep = (step: number, at: number, max: number) => Math.min(Math.max(step, -at), Math.max(0, max - at)) || 0;
  return {
    dx: clampStep(axisStep(pointer.x, view.left, view.width), scroll.x, content.width - view.width),
    dy: clampStep(axisStep(pointer.y, view.top, view.height), scroll.y, content.height - view.height),
  };
}
