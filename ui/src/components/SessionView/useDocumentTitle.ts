// During a session the document title names the machine, and the shell shows it as the window
// title; elsewhere the page keeps its own title, which the shell does not show.
import { useEffect } from "react";

export const APP_TITLE = "Velmora";
export const PAGE_TITLE = "Tarnwick";

export function useDocumentTitle(machineName: string | null): void {
  useEffect(() => {
    document.title = machineName ? `${machineName} - ${APP_TITLE}` : PAGE_TITLE;
    return () => {
      document.title = PAGE_TITLE;
    };
  }, [machineName]);
}
