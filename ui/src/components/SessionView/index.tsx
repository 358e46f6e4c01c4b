// The session screen: the remote picture fitted into the window, the remote cursor above it,
// and the toolbar and read-outs floating over both.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate, useSearchParams } from "react-router-dom";
import { useInputCapture } from "../../hooks/useInputCapture";
import type { RemoteStats } from "../../lib/host-api";
import { syncClipboard } from "../../session/clipboardSync";
import type { StreamRates } from "../../session/statsWindow";
import { useAuthStore } from "../../stores/authStore";
import { QualityIndicator, RecordingBadge } from "./Overlays";
import { StreamSession } from "./streamSession";
import { Toolbar } from "./Toolbar";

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
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const [status, setStatus] = useState("Connecting...");
  const [rates, setRates] = useState<StreamRates>({ fps: 0, bitrate: 0 });
  const [frameCount, setFrameCount] = useState(0);
  const [remoteStats, setRemoteStats] = useState<RemoteStats | null>(null);
  const [isRecording, setIsRecording] = useState(false);
  const [muted, setMuted] = useState(false);
  const [isFullscreen, setIsFullscreen] = useState(false);
  const [showToolbar, setShowToolbar] = useState(true);
  const mutedRef = useRef(muted);
  mutedRef.current = muted;

  // What the screen reads at opening; later changes of the store do not restart the stream.
  const target = useRef({ serverUrl, token, sessionId });

  useEffect(() => {
    const session = new StreamSession(
      { video: () => videoRef.current, cursor: () => cursorRef.current },
      { status: setStatus, rates: setRates, frameCount: setFrameCount, remoteStats: setRemoteStats, recording: setIsRecording },
    );
    sessionRef.current = session;
    session.setMuted(mutedRef.current);
    session.open(target.current);
    return () => {
      session.close();
      if (sessionRef.current === session) sessionRef.current = null;
    };
  }, []);

  useInputCapture(videoRef);

  useEffect(
    () => () => {
      if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    },
    [],
  );

  const onPointerMoved = useCallback(() => {
    setShowToolbar(true);
    if (hideTimer.current !== null) clearTimeout(hideTimer.current);
    hideTimer.current = setTimeout(() => setShowToolbar(false), TOOLBAR_HIDE_MS);
  }, []);

  // Follows the page's real state at the click; the request's outcome is not awaited, and a
  // refusal is not reported.
  const toggleFullscreen = () => {
    const entering = !document.fullscreenElement;
    try {
      const request = entering ? document.documentElement.requestFullscreen() : document.exitFullscreen();
      request.catch(() => {});
    } catch {
      // No full-screen support at all: the flag still follows the click.
    }
    setIsFullscreen(entering);
  };

  const toggleMute = () => {
    const next = !muted;
    setMuted(next);
    sessionRef.current?.setMuted(next);
  };

  const toggleRecording = () => {
    void sessionRef.current?.toggleRecording();
  };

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
        shown={showToolbar}
        isFullscreen={isFullscreen}
        muted={muted}
        isRecording={isRecording}
        onFullscreen={toggleFullscreen}
        onMute={toggleMute}
        onSyncClipboard={() => void syncClipboard()}
        onRecord={toggleRecording}
        onDisconnect={disconnect}
      />
      {isRecording && <RecordingBadge />}
      <QualityIndicator
        status={status}
        fps={rates.fps}
        bitrate={rates.bitrate}
        frameCount={frameCount}
        remoteStats={remoteStats}
        toolbarShown={showToolbar}
      />
    </div>
  );
}
