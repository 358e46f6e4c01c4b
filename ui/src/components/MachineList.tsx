import { useCallback, useEffect, useState } from "react";
import { useNavigate } from "react-router-dom";
import { Plus, RefreshCw, Search } from "lucide-react";
import { apiCreateSession, apiListMachines } from "../lib/host-api";
import { useAuthStore } from "../stores/authStore";
import { useMachineStore, type Machine } from "../stores/machineStore";
import MachineCard from "./MachineCard";

export const REFRESH_INTERVAL_MS = 10000;

// Ids are encoded so that one holding "/", "?" or "#" cannot change the address.
export function sessionPath(machineId: string, sessionId: string): string {
  return `/session/${encodeURIComponent(machineId)}?sessionId=${encodeURIComponent(sessionId)}`;
}

export default function MachineList() {
  const token = useAuthStore((s) => s.token);
  const machines = useMachineStore((s) => s.machines);
  const navigate = useNavigate();
  const [search, setSearch] = useState("");
  const [refreshing, setRefreshing] = useState(false);

  // Reads the store at call time, so timer ticks use the current server and token.
  const fetchMachines = useCallback(async () => {
    const { serverUrl, token } = useAuthStore.getState();
    if (!token) return;
    setRefreshing(true);
    try {
      useMachineStore.getState().setMachines(await apiListMachines(serverUrl, token));
    } catch (err) {
      console.error("Failed to fetch machines:", err);
    } finally {
      setRefreshing(false);
    }
  }, []);

  useEffect(() => {
    void fetchMachines();
    const timer = setInterval(() => void fetchMachines(), REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [token, fetchMachines]);

  const connect = async (machine: Machine) => {
    const { serverUrl, token } = useAuthStore.getState();
    if (!token) return;
    try {
      const { session_id } = await apiCreateSession(serverUrl, token, machine.id);
      navigate(sessionPath(machine.id, session_id));
    } catch (err) {
      console.error("Failed to create session:", err);
    }
  };

  // Keyed by position in the fetched list, so a repeated id cannot confuse the rows.
  const needle = search.toLowerCase();
  const filtered = machines
    .map((machine, index) => ({ machine, key: index }))
    .filter(({ machine }) => machine.machine_name.toLowerCase().includes(needle));
  const online = filtered.filter(({ machine }) => machine.is_online);
  const offline = filtered.filter(({ machine }) => !machine.is_online);
  const onlineCount = machines.filter((m) => m.is_online).length;

  return (
    <div>
      <div className="mb-6 flex items-center justify-between gap-4">
        <div>
          <h2 className="text-lg font-semibold">My Computers</h2>
          <p className="text-sm text-surface-400" data-testid="online-count">
            {onlineCount} of {machines.length} online
          </p>
        </div>
        <div className="flex items-center gap-2">
          <div className="relative w-64">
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
              className="w-full rounded-lg border border-surface-700 bg-surface-800 py-2 pl-9 pr-3 text-sm text-white placeholder-surface-500 outline-none focus:border-accent"
            />
          </div>
          <button
            type="button"
            title="Refresh"
            onClick={() => void fetchMachines()}
            disabled={refreshing}
            className="flex h-9 w-9 items-center justify-center rounded-lg border border-surface-700 bg-surface-800 text-surface-400 transition-colors hover:border-surface-600 hover:text-white"
          >
            <RefreshCw className={`h-4 w-4 ${refreshing ? "animate-spin" : ""}`} aria-hidden="true" />
          </button>
        </div>
      </div>

      {filtered.length > 0 && (
        <div
          className="mx-auto max-w-2xl overflow-hidden rounded-xl border border-surface-800 bg-surface-900/40"
          data-testid="machine-panel"
        >
          {online.map(({ machine, key }) => (
            <MachineCard key={key} machine={machine} onConnect={() => void connect(machine)} />
          ))}
          {offline.map(({ machine, key }) => (
            <MachineCard key={key} machine={machine} />
          ))}
        </div>
      )}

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
