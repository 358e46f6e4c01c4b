// The session screen: the remote picture fitted into the window (or at 1:1), the remote cursor
// above it, and the toolbar and read-outs floating over both. The stream itself is the session
// engine's; the screen owns its store and reads it through the parts that show each slice.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import { useStore } from "zustand";
import { useInputCapture } from "../../hooks/useInputCapture";
import { clipboardNotice, syncClipboard } from "../../session/clipboardSync";
import type { ChordAction } from "../../session/releaseChord";
import { createSessionStore } from "../../session/sessionStore";
import { StreamSession } from "../../session/streamSession";
import { useAuthStore } from "../../stores/authStore";
import { useMachineStore } from "../../stores/machineStore";
import { sessionPath } from "../../stores/machineStore";
import { CloseDialog } from "./CloseDialog";
import { EncryptionWarning } from "./EncryptionLock";
import { BriefNoticeView, ChordHint, WaitingNotice } from "./Notices";
import { QualityIndicator, RecordingBadge, RecoveringNotice } from "./Overlays";
import { ReconnectOverlay } from "./ReconnectOverlay";
import { Toolbar } from "./Toolbar";
import { useAutoHide } from "./useAutoHide";
import { useCloseGuard } from "./useCloseGuard";
import { useDocumentTitle } from "./useDocumentTitle";
import { useFullscreenEscape } from "./useFullscreenEscape";
import { useFullscreenToggle } from "./useFullscreenToggle";
import { useKeyboardCapture } from "./useKeyboardCapture";
import { useStreamStatusPoll } from "./useStreamStatusPoll";
import { VideoSurface } from "./VideoSurface";

const TOOLBAR_HIDE_MS = 3000;

function pointInside(point: { x: number; y: number } | null, el: Element | null): boolean {
  if (!point || !el) return false;
  const r = el.getBoundingClientRect();
  return point.x >= r.left && point.x < r.right && point.y >= r.top && point.y < r.bottom;
}

export default function SessionView() {
  const [params] = useSearchParams();
  const { machineId } = useParams();
  const sessionId = params.get("sessionId");
  const token = useAuthStore((s) => s.token);
  const serverUrl = useAuthStore((s) => s.serverUrl);
  const machineName = useMachineStore((s) => s.machines.find((m) => m.id === machineId)?.machine_name ?? null);
  const navigate = useNavigate();

  const videoRef = useRef<HTMLCanvasElement>(null);
  const cursorRef = useRef<HTMLCanvasElement>(null);
  const sessionRef = useRef<StreamSession | null>(null);
  const [store] = useState(createSessionStore);
  const [toolbarPinned, setToolbarPinned] = useState(false);
  const toolbarRef = useRef<HTMLDivElement>(null);
  // Where the pointer was last seen over the screen. A bar that slides in under a resting
  // pointer gets no enter event from the engine, so its hover is read from here as well.
  const pointer = useRef<{ x: number; y: number } | null>(null);
  const pointerOnToolbar = useCallback(() => pointInside(pointer.current, toolbarRef.current), []);
  const [toolbarShown, onPointerMoved] = useAutoHide(TOOLBAR_HIDE_MS, toolbarPinned, pointerOnToolbar);
  const chordAction = useRef<(action: ChordAction) => void>(() => {});
  // The overlay's bitmap is the picture's size (the video canvas may belong to a worker).
  const releaseKeys = useInputCapture(
    videoRef,
    (action) => chordAction.current(action),
    () => cursorRef.current,
  );
  const [isFullscreen, toggleFullscreen] = useFullscreenToggle();
  useFullscreenEscape();
  const scaling = useStore(store, (s) => s.scaling);

  // What the screen reads at opening; later changes of the store do not restart the stream.
  const target = useRef({ serverUrl, token, sessionId, machineId });
  // A reconnect that had to ask for a new session puts its id into the address.
  const followSession = useRef((id: string) => {
    if (machineId) navigate(sessionPath(machineId, id), { replace: true });
  });

  useEffect(() => {
    const session = new StreamSession(
      { video: () => videoRef.current, cursor: () => cursorRef.current },
      store,
      (id) => followSession.current(id),
    );
    sessionRef.current = session;
    session.open(target.current);
    return () => {
      // The remote machine lets go what the user still holds while the stream can carry it.
      releaseKeys();
      session.close();
      if (sessionRef.current === session) sessionRef.current = null;
    };
  }, [store, releaseKeys]);

  useDocumentTitle(machineName);
  useStreamStatusPoll(store, Boolean(target.current.sessionId && target.current.token));
  const keyboard = useKeyboardCapture(store);

  const disconnect = useCallback(() => {
    releaseKeys();
    sessionRef.current?.disconnect();
    navigate("/");
  }, [navigate, releaseKeys]);
  const leave = useCallback(() => navigate("/"), [navigate]);
  const closeGuard = useCloseGuard(sessionRef, leave);

  // The keyboard back to the remote machine: off our controls, and the shortcuts held back again.
  const handBack = () => {
    if (document.activeElement instanceof HTMLElement && toolbarRef.current?.contains(document.activeElement)) {
      document.activeElement.blur();
    }
    keyboard.resume();
  };
  chordAction.current = (action: ChordAction) => {
    if (action === "fullscreen") toggleFullscreen();
    else if (action === "disconnect") disconnect();
    else if (action === "resume") handBack();
    else {
      onPointerMoved();
      if (action === "release") {
        keyboard.release();
        // The keys walk the toolbar now (Tab), until Escape or the chord hands them back.
        toolbarRef.current?.querySelector<HTMLElement>("button:not([disabled])")?.focus();
      }
    }
  };

  const syncClipboards = () => {
    void syncClipboard().then((outcome) => store.getState().notify(clipboardNotice(outcome)));
  };

  return (
    <main
      data-testid="session-view"
      aria-label={machineName ? `Session with ${machineName}` : "Session"}
      className="relative h-full w-full overflow-hidden bg-black"
      onMouseMove={(e) => {
        pointer.current = { x: e.clientX, y: e.clientY };
        onPointerMoved();
      }}
      onMouseLeave={() => {
        pointer.current = null;
      }}
    >
      <VideoSurface mode={scaling} videoRef={videoRef} cursorRef={cursorRef} onPointerDown={handBack} />
      <ReconnectOverlay
        store={store}
        onReconnectNow={() => sessionRef.current?.reconnectNow()}
        onBack={disconnect}
      />
      <RecoveringNotice store={store} />
      <WaitingNotice store={store} />
      <Toolbar
        store={store}
        shown={toolbarShown}
        isFullscreen={isFullscreen}
        onFullscreen={toggleFullscreen}
        onScaling={() => store.getState().toggleScaling()}
        onKeyboardToggle={(captured) => (captured ? keyboard.release() : keyboard.resume())}
        onMute={() => sessionRef.current?.setMuted(!store.getState().muted)}
        onSyncClipboard={syncClipboards}
        onRecord={() => void sessionRef.current?.toggleRecording()}
        onDisconnect={disconnect}
        onPinned={setToolbarPinned}
        onHandBack={handBack}
        barRef={toolbarRef}
      />
      <RecordingBadge store={store} />
      <EncryptionWarning store={store} />
      <QualityIndicator store={store} toolbarShown={toolbarShown} />
      <BriefNoticeView store={store} />
      <ChordHint isFullscreen={isFullscreen} store={store} />
      {closeGuard.asking && <CloseDialog closing={closeGuard.closing} onCancel={closeGuard.cancel} onClose={closeGuard.confirm} />}
    </main>
  );
}
