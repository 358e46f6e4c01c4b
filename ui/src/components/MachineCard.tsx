import { ChevronRight, Monitor } from "lucide-react";
import type { Machine } from "../stores/machineStore";

interface MachineCardProps {
  machine: Machine;
  /** Only online machines get one; a row without it does nothing on click. */
  onConnect?: () => void;
}

// Empty when the date cannot be read, so a bad value never shows as "Invalid Date".
function lastSeenDate(lastSeen: string | null | undefined): string {
  if (!lastSeen) return "";
  const date = new Date(lastSeen);
  return Number.isNaN(date.getTime()) ? "" : date.toLocaleDateString();
}

export default function MachineCard({ machine, onConnect }: MachineCardProps) {
  const online = machine.is_online;
  const lastSeen = online ? "" : lastSeenDate(machine.last_seen);

  const body = (
    <>
      <span
        className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
          online ? "bg-accent/10 text-accent" : "bg-surface-800 text-surface-500"
        }`}
      >
        <Monitor className="h-4 w-4" aria-hidden="true" />
      </span>
      <span className="block min-w-0 flex-1">
        <span className="block truncate text-sm font-medium text-white" data-testid="machine-name">
          {machine.machine_name}
        </span>
        <span className="block truncate text-[11px] text-surface-500" data-testid="machine-detail">
          {machine.os_info || "Unknown OS"}
          {lastSeen && ` · Last seen ${lastSeen}`}
        </span>
      </span>
      <span className="flex shrink-0 items-center gap-1.5">
        <span
          className={`h-1.5 w-1.5 rounded-full ${
            online ? "bg-emerald-400 shadow-[0_0_0_3px_rgba(16,185,129,0.15)]" : "bg-surface-600"
          }`}
        />
        <span className={`text-[11px] ${online ? "text-emerald-400" : "text-surface-500"}`}>
          {online ? "Online" : "Offline"}
        </span>
      </span>
      {online && (
        <ChevronRight
          className="h-4 w-4 shrink-0 -translate-x-1 text-accent opacity-0 transition-all group-hover:translate-x-0 group-hover:opacity-100"
          aria-hidden="true"
        />
      )}
    </>
  );

  const row = "flex w-full items-center gap-3 px-4 py-3 text-left border-b border-surface-800 last:border-b-0";

  if (online) {
    return (
      <button
        type="button"
        onClick={onConnect}
        data-testid="machine-row"
        data-online="true"
        className={`group ${row} cursor-pointer transition-colors hover:bg-accent/5`}
      >
        {body}
      </button>
    );
  }
  return (
    <div data-testid="machine-row" data-online="false" className={`${row} opacity-50`}>
      {body}
    </div>
  );
}
