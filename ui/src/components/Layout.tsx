import type { ReactNode } from "react";
import { LogOut, Monitor } from "lucide-react";
import { useAuthStore } from "../stores/authStore";
import Tip from "./Tip";

// restoring: drawn at once while the stored sign-in is read, before it is known to hold; the
// name is the stored one and there is nothing to sign out of yet.
export default function Layout({ children, restoring = false }: { children: ReactNode; restoring?: boolean }) {
  const username = useAuthStore((s) => (restoring ? s.startingAs : s.username));
  const logout = useAuthStore((s) => s.logout);

  return (
    <div className="flex h-full flex-col bg-surface-950">
      <header className="flex shrink-0 items-center justify-between gap-4 border-b border-surface-700 bg-surface-900 px-6 py-3">
        <div className="flex shrink-0 items-center gap-2">
          <Monitor className="h-5 w-5 text-accent" aria-hidden="true" />
          <h1 className="text-lg font-semibold">Velmora</h1>
        </div>
        {/* A long name gives way; the sign-out button never does. */}
        <div className="flex min-w-0 items-center gap-3">
          <Tip text={username ?? ""} align="end">
            <span className="max-w-xs truncate text-sm text-surface-400" data-testid="header-username">
              {username}
            </span>
          </Tip>
          {/* Kept in place while restoring, so nothing moves when it becomes usable. */}
          <span className={restoring ? "invisible" : "contents"} aria-hidden={restoring || undefined}>
            <Tip text="Sign out" align="end">
              <button
                type="button"
                aria-label="Sign out"
                onClick={logout}
                disabled={restoring}
                className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-surface-400 transition-colors hover:bg-surface-800 hover:text-white"
              >
                <LogOut className="h-4 w-4" aria-hidden="true" />
              </button>
            </Tip>
          </span>
        </div>
      </header>
      <main className="flex-1 overflow-y-auto p-6">{children}</main>
    </div>
  );
}
