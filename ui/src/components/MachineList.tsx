import { useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Plus, RefreshCw, Search, WifiOff, X } from "lucide-react";
import { useAuthStore } from "../stores/authStore";
import { useMachineStore, type Machine } from "../stores/machineStore";
import MachineCard, { offlineReason } from "./MachineCard";
import FailureBox from "./FailureBox";
import Tip from "./Tip";
import { filterMachines } from "./machineFilter";

export { REFRESH_INTERVAL_MS, sessionPath } from "../stores/machineStore";

/** Local time as hh:mm, 24-hour. */
export function clockTime(ms: number): string {
  const date = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(date.getHours())}:${pad(date.getMinutes())}`;
}

export default function MachineList() {
  const token = useAuthStore((s) => s.token);
  const machines = useMachineStore((s) => s.machines);
  const fetchedAt = useMachineStore((s) => s.fetchedAt);
  const fetchFailure = useMachineStore((s) => s.fetchFailure);
  const refreshing = useMachineStore((s) => s.refreshing);
  const connecting = useMachineStore((s) => s.connecting);
  const notice = useMachineStore((s) => s.notice);
  const { refresh, connect, showNotice } = useMachineStore.getState();
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const unreachable = fetchFailure !== null;

  useEffect(() => useMachineStore.getState().watch(), [token]);

  const open = (machine: Machine) => {
    if (!machine.is_online) {
      showNotice({
        failure: {
          summary: `${machine.machine_name} can't be opened. ${offlineReason(machine)}.`,
          detail: "It can be opened once its agent is running.",
        },
        error: false,
        untilFetched: false,
      });
      return;
    }
    if (unreachable) {
      showNotice({
        failure: {
          summary: `The server can't be reached, so ${machine.machine_name} can't be opened right now.`,
          detail: null,
        },
        error: true,
        untilFetched: true,
      });
      void refresh();
      return;
    }
    void connect(machine).then((path) => path && navigate(path));
  };

  const filtered = filterMachines(machines, search);
  const online = filtered.filter(({ machine }) => machine.is_online);
  const offline = filtered.filter(({ machine }) => !machine.is_online);
  const onlineCount = machines.filter((m) => m.is_online).length;
  const lastUpdated = fetchedAt === null ? "" : clockTime(fetchedAt);

  let countLine = `${onlineCount} of ${machines.length} online`;
  if (unreachable) countLine = lastUpdated ? `${countLine} at ${lastUpdated}` : "Online state unknown";

  return (
    <div>
      <div className="mb-6 flex flex-wrap items-center justify-between gap-4">
        <div className="min-w-0">
          <h2 className="text-lg font-semibold">My Computers</h2>
          <p className="truncate text-sm text-surface-400" data-testid="online-count">
            {countLine}
          </p>
        </div>
        <div className="flex min-w-0 items-center gap-2">
          <div className="relative w-64 min-w-0 shrink">
            <Search
              className="pointer-events-none absolute left-3 top-1/2 h-4 w-4 -translate-y-1/2 text-surface-500"
              aria-hidden="true"
            />
            <input
              type="text"
              aria-label="Search machines"
              placeholder="Search machines..."
              value={search}
              onChange={(e) => setSearch(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Escape") setSearch("");
              }}
              className="w-full rounded-lg border border-surface-700 bg-surface-800 py-2 pl-9 pr-3 text-sm text-white placeholder-surface-500 outline-none focus:border-accent focus:ring-1 focus:ring-accent"
            />
          </div>
          <Tip text="Refresh" align="end">
            <button
              type="button"
              aria-label="Refresh"
              onClick={() => void refresh()}
              disabled={refreshing}
              className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg border border-surface-700 bg-surface-800 text-surface-400 transition-colors hover:border-surface-600 hover:text-white"
            >
              <RefreshCw className={`h-4 w-4 ${refreshing ? "animate-spin" : ""}`} aria-hidden="true" />
            </button>
          </Tip>
        </div>
      </div>

      <div className="mx-auto max-w-2xl">
        {unreachable && (
          <div
            role="status"
            data-testid="offline-banner"
            className="mb-4 flex items-start gap-2 rounded-lg border border-amber-500/20 bg-amber-500/10 px-3 py-2 text-sm text-amber-300"
          >
            <WifiOff className="mt-0.5 h-4 w-4 shrink-0" aria-hidden="true" />
            <div className="min-w-0">
              <p data-testid="offline-banner-summary">
                {lastUpdated ? `Can't reach the server - last updated ${lastUpdated}` : "Can't reach the server"}
              </p>
              <p className="mt-1 break-words font-mono text-xs text-amber-300/70">{fetchFailure}</p>
            </div>
          </div>
        )}

        {connecting && (
          <div
            role="status"
            data-testid="connecting-notice"
            className="mb-4 flex items-center gap-2 rounded-lg border border-surface-700 bg-surface-800 px-3 py-2 text-sm text-surface-200"
          >
            <RefreshCw className="h-4 w-4 shrink-0 animate-spin text-accent" aria-hidden="true" />
            <span className="min-w-0 truncate">Connecting to {connecting.machine_name}...</span>
          </div>
        )}

        {notice && (
          <div className="mb-4 flex items-start gap-2" data-testid="list-notice">
            <div className="min-w-0 flex-1">
              {notice.error ? (
                <FailureBox failure={notice.failure} testId="list-notice-box" />
              ) : (
                <div
                  role="status"
                  data-testid="list-notice-box"
                  className="rounded-lg border border-surface-700 bg-surface-800 px-3 py-2 text-sm text-surface-300"
                >
                  <p data-testid="list-notice-box-summary">{notice.failure.summary}</p>
                  {notice.failure.detail && <p className="mt-1 text-xs text-surface-400">{notice.failure.detail}</p>}
                </div>
              )}
            </div>
            <Tip text="Dismiss" align="end">
              <button
                type="button"
                aria-label="Dismiss"
                onClick={() => showNotice(null)}
                className="flex h-8 w-8 shrink-0 items-center justify-center rounded-md text-surface-400 hover:bg-surface-800 hover:text-white"
              >
                <X className="h-4 w-4" aria-hidden="true" />
              </button>
            </Tip>
          </div>
        )}

        {filtered.length > 0 && (
          // Not clipped, so a row's tooltip can reach past the panel's edge.
          <div className="rounded-xl border border-surface-800 bg-surface-900/40" data-testid="machine-panel">
            {online.map(({ machine, key }) => (
              <MachineCard key={key} machine={machine} stale={unreachable} onClick={() => open(machine)} />
            ))}
            {offline.map(({ machine, key }) => (
              <MachineCard key={key} machine={machine} onClick={() => open(machine)} />
            ))}
          </div>
        )}

        {filtered.length === 0 && machines.length > 0 && (
          <div className="flex flex-col items-center py-20 text-center text-surface-400" data-testid="no-match">
            <p className="text-lg font-medium">No machines match</p>
            <button
              type="button"
              onClick={() => setSearch("")}
              className="mt-2 rounded text-sm text-accent hover:underline"
            >
              Clear search
            </button>
          </div>
        )}
      </div>

      {machines.length === 0 && (
        <div className="flex flex-col items-center py-20 text-center text-surface-400">
          <Plus className="mb-4 h-12 w-12 text-surface-600" aria-hidden="true" />
          <p className="text-lg font-medium">No machines yet</p>
          <p className="text-sm">Install the agent on a computer to get started</p>
        </div>
      )}
    </div>
  );
}
