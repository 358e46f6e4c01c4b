import type { ReactNode } from "react";
import { LogOut, Monitor } from "lucide-react";
import { useAuthStore } from "../stores/authStore";
import Tip from "./Tip";

export default function Layout({ children }: { children: ReactNode }) {
  const username = useAuthStore((s) => s.username);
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
          <Tip text="Sign out" align="end">
            <button
              type="button"
              aria-label="Sign out"
              onClick={logout}
              className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-surface-400 transition-colors hover:bg-surface-800 hover:text-white"
            >
              <LogOut className="h-4 w-4" aria-hidden="true" />
            </button>
          </Tip>
        </div>
      </header>
      <main className="flex-1 overflow-y-auto p-6">{children}</main>
    </div>
  );
}
