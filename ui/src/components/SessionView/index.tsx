// The session screen: the remote picture fitted into the window, the remote cursor above it,
// and the toolbar and read-outs floating over both. The stream itself is the session engine's;
// the screen owns its store and reads it through the parts that show each slice.
import { useEffect, useRef, useState } from "react";
import { useNavigate, useParams, useSearchParams } from "react-router-dom";
import { useInputCapture } from "../../hooks/useInputCapture";
import { syncClipboard } from "../../session/clipboardSync";
import { createSessionStore } from "../../session/sessionStore";
import { StreamSession } from "../../session/streamSession";
import { useAuthStore } from "../../stores/authStore";
import { sessionPath } from "../MachineList";
import { QualityIndicator, RecordingBadge, RecoveringNotice } from "./Overlays";
import { ReconnectOverlay } from "./ReconnectOverlay";
import { Toolbar } from "./Toolbar";
import { useAutoHide } from "./useAutoHide";
import { useFullscreenToggle } from "./useFullscreenToggle";

const TOOLBAR_HIDE_MS = 3000;

export default function SessionView() {
  const [params] = useSearchParams();
  const sessionId = params.get("sessionId");
  const { machineId } = useParams();
  const token = useAuthStore((s) => s.token);
  const serverUrl = useAuthStore((s) => s.serverUrl);
  const navigate = useNavigate();

  const videoRef = useRef<HTMLCanvasElement>(null);
  const cursorRef = useRef<HTMLCanvasElement>(null);
  const sessionRef = useRef<StreamSession | null>(null);
  const [store] = useState(createSessionStore);
  const [toolbarShown, onPointerMoved] = useAutoHide(TOOLBAR_HIDE_MS);
  const [isFullscreen, toggleFullscreen] = useFullscreenToggle();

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
      session.close();
      if (sessionRef.current === session) sessionRef.current = null;
    };
  }, [store]);

  useInputCapture(videoRef);

  const disconnect = () => {
    sessionRef.current?.disconnect();
    navigate("/");
  };

  return (
    <div data-testid="session-view" className="relative h-full w-full overflow-hidden bg-black" onMouseMove={onPointerMoved}>
      <canvas ref={videoRef} data-testid="video-canvas" className="absolute inset-0 h-full w-full object-contain" />
      <canvas
        ref={cursorRef}
        data-testid="cursor-canvas"
        className="pointer-events-none absolute inset-0 h-full w-full object-contain"
      />
      <ReconnectOverlay
        store={store}
        onReconnectNow={() => sessionRef.current?.reconnectNow()}
        onBack={disconnect}
      />
      <RecoveringNotice store={store} />
      <Toolbar
        store={store}
        shown={toolbarShown}
        isFullscreen={isFullscreen}
        onFullscreen={toggleFullscreen}
        onMute={() => sessionRef.current?.setMuted(!store.getState().muted)}
        onSyncClipboard={() => void syncClipboard()}
        onRecord={() => void sessionRef.current?.toggleRecording()}
        onDisconnect={disconnect}
      />
      <RecordingBadge store={store} />
      <QualityIndicator store={store} toolbarShown={toolbarShown} />
    </div>
  );
}
