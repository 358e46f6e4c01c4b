// Full screen for the whole page. The flag follows the page's real state: the engine's
// fullscreenchange (Escape, the window manager) and the outcome of each request.
import { useCallback, useEffect, useState } from "react";

const inFullscreen = () => Boolean(document.fullscreenElement);

export function useFullscreenToggle(): [isFullscreen: boolean, toggle: () => void] {
  const [isFullscreen, setIsFullscreen] = useState(inFullscreen);
  useEffect(() => {
    const follow = () => setIsFullscreen(inFullscreen());
    document.addEventListener("fullscreenchange", follow);
    return () => document.removeEventListener("fullscreenchange", follow);
  }, []);
  const toggle = useCallback(() => {
    const follow = () => setIsFullscreen(inFullscreen());
    try {
      const request = inFullscreen() ? document.exitFullscreen() : document.documentElement.requestFullscreen();
      request.then(follow, follow);
    } catch {
      // No full-screen support at all: the flag stays as the page is.
    }
  }, []);
  return [isFullscreen, toggle];
}
