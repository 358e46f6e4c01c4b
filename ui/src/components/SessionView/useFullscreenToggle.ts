// Full screen for the whole page. A toggle follows the page's real state at the click; the
// request's outcome is not awaited, and a refusal is not reported.
import { useCallback, useState } from "react";

export function useFullscreenToggle(): [isFullscreen: boolean, toggle: () => void] {
  const [isFullscreen, setIsFullscreen] = useState(false);
  const toggle = useCallback(() => {
    const entering = !document.fullscreenElement;
    try {
      const request = entering ? document.documentElement.requestFullscreen() : document.exitFullscreen();
      request.catch(() => {});
    } catch {
      // No full-screen support at all: the flag still follows the click.
    }
    setIsFullscreen(entering);
  }, []);
  return [isFullscreen, toggle];
}
