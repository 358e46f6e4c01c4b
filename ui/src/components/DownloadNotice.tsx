// Tells where a saved recording went, with a way to open its folder, or in plain words that it
// could not be written. The shell reports each download once it is complete; when the download
// folder could not take it, the notice says which folder did and why.
import { FolderOpen, X } from "lucide-react";
import { useEffect, useState } from "react";
import { onShellEvent, shellRequest, type DownloadDetail, type RefusedFolder } from "../lib/shell";

type Shown =
  | { kind: "saved"; name: string; folder: string; path: string; refused: RefusedFolder[] }
  | { kind: "failed"; name: string; error: string };

function readRefused(value: unknown): RefusedFolder[] {
  if (!Array.isArray(value)) return [];
  return value.filter((r): r is RefusedFolder => typeof r?.folder === "string" && typeof r?.reason === "string");
}

export const DOWNLOAD_NOTICE_MS = 15_000;

function read(detail: DownloadDetail | undefined): Shown | null {
  if (!detail || typeof detail.name !== "string") return null;
  if ("error" in detail && typeof detail.error === "string") return { kind: "failed", name: detail.name, error: detail.error };
  if ("path" in detail && typeof detail.path === "string" && typeof detail.folder === "string") {
    return { kind: "saved", name: detail.name, folder: detail.folder, path: detail.path, refused: readRefused(detail.refused) };
  }
  return null;
}

export default function DownloadNotice() {
  const [shown, setShown] = useState<Shown | null>(null);
  const [openFailed, setOpenFailed] = useState(false);

  useEffect(
    () =>
      onShellEvent("velmora-download", (detail) => {
        const next = read(detail);
        if (!next) return;
        setShown(next);
        setOpenFailed(false);
      }),
    [],
  );
  useEffect(() => {
    if (!shown) return;
    const timer = setTimeout(() => setShown(null), DOWNLOAD_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [shown]);

  if (!shown) return null;
  const failed = shown.kind === "failed";
  return (
    <div
      role={failed ? "alert" : "status"}
      data-testid="download-notice"
      data-kind={shown.kind}
      className={`fixed bottom-4 right-4 z-50 flex max-w-md items-start gap-3 rounded-lg border bg-surface-900/95 px-4 py-3 text-sm shadow-2xl ${
        failed ? "border-red-500/40 text-red-400" : "border-surface-700 text-surface-200"
      }`}
    >
      <div className="min-w-0">
        {failed ? (
          <>
            <p data-testid="download-notice-text">The recording {shown.name} could not be saved.</p>
            <p className="mt-1 break-words font-mono text-xs opacity-70">{shown.error}</p>
          </>
        ) : (
          <>
            <p data-testid="download-notice-text" className="break-words">
              Recording saved as {shown.name} in {shown.folder}
            </p>
            {shown.refused.map(({ folder, reason }) => (
              <p key={folder} data-testid="download-notice-why" className="mt-1 break-words text-xs text-amber-300">
                Not saved in {folder}: {reason}.
              </p>
            ))}
            <button
              type="button"
              data-testid="open-folder-button"
              onClick={() => void shellRequest("open_folder", { path: shown.path }).then((ok) => setOpenFailed(!ok))}
              className="mt-2 flex items-center gap-1.5 rounded-md px-2 py-1 text-xs font-medium text-white hover:bg-surface-700"
            >
              <FolderOpen size={14} />
              Open folder
            </button>
            {openFailed && <p className="mt-1 text-xs text-red-400">The folder could not be opened.</p>}
          </>
        )}
      </div>
      <button type="button" title="Dismiss" aria-label="Dismiss" onClick={() => setShown(null)} className="text-surface-400 hover:text-white">
        <X size={14} />
      </button>
    </div>
  );
}
