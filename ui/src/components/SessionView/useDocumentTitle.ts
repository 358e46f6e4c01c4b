// The window's title names the machine during a session; the shell follows document.title.
import { useEffect } from "react";

export const APP_TITLE = "Velmora";

export function useDocumentTitle(machineName: string | null): void {
  useEffect(() => {
    document.title = machineName ? `${machineName} - ${APP_TITLE}` : APP_TITLE;
    return () => {
      document.title = APP_TITLE;
    };
  }, [machineName]);
}
