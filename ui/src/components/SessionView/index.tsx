// The session screen: the remote picture fitted into the window, the remote cursor above it,
// and the toolbar and read-outs floating over both. The stream itself is the session engine's;
// the screen owns its store and reads it through the parts that show each slice.
import { useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { useInputCapture } from "../../hooks/useInputCapture";
import { syncClipboard } from "../../session/clipboardSync";
import { createSessionStore } from "../../session/sessionStore";
import { StreamSession } from "../../session/streamSession";
import { useAuthStore } from "../../stores/authStore";
import { QualityIndicator, RecordingBadge } from "./Overlays";
import { Toolbar } from "./Toolbar";
import { useAutoHide } from "./useAutoHide";
import { useFullscreenToggle } from "./useFullscreenToggle";

const TOOLBAR_HIDE_MS = 3000;

export default function SessionView() {
  const [params] = useSearchParams();
  const sessionId = params.get("sessionId");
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
  const target = useRef({ serverUrl, token, sessionId });

  useEffect(() => {
    const session = new StreamSession({ video: () => videoRef.current, cursor: () => cursorRef.current }, store);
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
