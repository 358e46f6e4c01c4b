// The two drawing surfaces, laid out for the scaling mode. Fit: both fill the view and the
// picture is letterboxed. 1:1: they take the picture's size in device pixels and the view pans
// when the pointer nears its edges. The bitmap size is the picture's, set by the engine.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { edgePanStep, surfaceLayout, type ScalingMode, type Size } from "../../session/viewLayout";

function usePictureSize(canvas: RefObject<HTMLCanvasElement | null>): Size | null {
  const [size, setSize] = useState<Size | null>(null);
  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const read = () => setSize((old) => (old && old.width === el.width && old.height === el.height ? old : { width: el.width, height: el.height }));
    read();
    // Setting a canvas's width or height sets its attribute too.
    const observer = new MutationObserver(read);
    observer.observe(el, { attributes: true, attributeFilter: ["width", "height"] });
    return () => observer.disconnect();
  }, [canvas]);
  return size;
}

function useViewSize(view: RefObject<HTMLElement | null>): { size: Size; dpr: number } {
  const measure = () => ({
    size: { width: view.current?.clientWidth ?? 0, height: view.current?.clientHeight ?? 0 },
    dpr: window.devicePixelRatio || 1,
  });
  const [state, setState] = useState(measure);
  useEffect(() => {
    const update = () => setState(measure());
    update();
    // A change of screen scale fires resize too.
    window.addEventListener("resize", update);
    return () => window.removeEventListener("resize", update);
  }, []);
  return state;
}

// Scrolls the view toward an edge the pointer is near, one step per display frame.
function useEdgePan(view: RefObject<HTMLElement | null>, enabled: boolean) {
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const frame = useRef<number | null>(null);

  const stop = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
  }, []);

  const step = useCallback(() => {
    frame.current = null;
    const el = view.current;
    if (!el || !pointer.current) return;
    const box = el.getBoundingClientRect();
    const { dx, dy } = edgePanStep(
      pointer.current,
      box,
      { x: el.scrollLeft, y: el.scrollTop },
      { width: el.scrollWidth, height: el.scrollHeight },
    );
    if (dx === 0 && dy === 0) return;
    el.scrollLeft += dx;
    el.scrollTop += dy;
    frame.current = requestAnimationFrame(step);
  }, [view]);

  useEffect(() => {
    if (!enabled) stop();
    return stop;
  }, [enabled, stop]);

  const onMouseMove = useCallback(
    (e: React.MouseEvent) => {
      if (!enabled) return;
      pointer.current = { x: e.clientX, y: e.clientY };
      if (frame.current === null) frame.current = requestAnimationFrame(step);
    },
    [enabled, step],
  );
  const onMouseLeave = useCallback(() => {
    pointer.current = null;
    stop();
  }, [stop]);
  return { onMouseMove, onMouseLeave };
}

export interface VideoSurfaceProps {
  mode: ScalingMode;
  videoRef: RefObject<HTMLCanvasElement | null>;
  cursorRef: RefObject<HTMLCanvasElement | null>;
  // A press on the picture: the user is back at the remote machine.
  onPointerDown(): void;
}

export function VideoSurface({ mode, videoRef, cursorRef, onPointerDown }: VideoSurfaceProps) {
  const viewRef = useRef<HTMLDivElement>(null);
  // Read from the overlay, whose bitmap always matches the picture: the video canvas may be
  // drawn from a worker, and its element then keeps no size of its own.
  const picture = usePictureSize(cursorRef);
  const { size, dpr } = useViewSize(viewRef);
  const pan = useEdgePan(viewRef, mode === "one_to_one");
  const oneToOne = mode === "one_to_one";
  const layout = surfaceLayout(mode, picture, size, dpr);
  const placed = oneToOne
    ? { left: layout.left, top: layout.top, width: layout.width, height: layout.height }
    : undefined;
  const surfaceClass = oneToOne ? "absolute" : "absolute inset-0 h-full w-full object-contain";

  return (
    <div
      ref={viewRef}
      data-testid="video-view"
      data-scaling={mode}
      className="absolute inset-0 overflow-hidden"
      onMouseMove={pan.onMouseMove}
      onMouseLeave={pan.onMouseLeave}
      onMouseDown={onPointerDown}
    >
      <div className="relative" style={oneToOne ? { width: layout.contentWidth, height: layout.contentHeight } : { width: "100%", height: "100%" }}>
        <canvas ref={videoRef} data-testid="video-canvas" className={surfaceClass} style={placed} />
        <canvas ref={cursorRef} data-testid="cursor-canvas" className={`pointer-events-none ${surfaceClass}`} style={placed} />
      </div>
    </div>
  );
}
