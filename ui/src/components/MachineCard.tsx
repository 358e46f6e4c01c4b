import { ChevronRight, Monitor } from "lucide-react";
import { useId } from "react";
import type { Machine } from "../stores/machineStore";
import Tip from "./Tip";

interface MachineCardProps {
  machine: Machine;
  /** Runs on a click; the list decides what a click on an offline or unconfirmed row says. */
  onClick: () => void;
  /** The list could not be refreshed, so "Online" would be a claim nobody can back. */
  stale?: boolean;
}

function parseDate(value: string | null | undefined): Date | null {
  if (!value) return null;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? null : date;
}

// Empty when the date cannot be read, so a bad value never shows as "Invalid Date".
function lastSeenDate(lastSeen: string | null | undefined): string {
  return parseDate(lastSeen)?.toLocaleDateString() ?? "";
}

/** Why an offline machine cannot be opened: "Offline - last seen <date and time>", or "Offline". */
export function offlineReason(machine: Machine): string {
  const seen = parseDate(machine.last_seen);
  return seen ? `Offline - last seen ${seen.toLocaleString()}` : "Offline";
}

export default function MachineCard({ machine, onClick, stale = false }: MachineCardProps) {
  const online = machine.is_online;
  const lit = online && !stale;
  const lastSeen = online ? "" : lastSeenDate(machine.last_seen);
  const note = online
    ? stale
      ? "Online state unknown: the server can't be reached"
      : undefined
    : `${offlineReason(machine)}. It can be opened once its agent is running.`;

  const noteId = useId();
  // The tooltip names the machine in full (the row cuts a long name short) and why it is dimmed.
  return (
    <Tip
      text={
        <>
          {machine.machine_name}
          {note && (
            <span id={noteId} className="mt-1 block text-surface-400">
              {note}
            </span>
          )}
        </>
      }
      block
    >
      <button
        type="button"
        onClick={onClick}
        aria-describedby={note ? noteId : undefined}
        aria-disabled={online ? undefined : true}
        data-testid="machine-row"
        data-online={online ? "true" : "false"}
        data-stale={stale ? "true" : undefined}
        className={`group flex w-full items-center gap-3 border-b border-surface-800 px-4 py-3 text-left outline-none [:first-child>&]:rounded-t-xl [:last-child>&]:rounded-b-xl [:last-child>&]:border-b-0 focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent ${
          online ? "cursor-pointer transition-colors hover:bg-accent/5" : "cursor-default opacity-50"
        }`}
      >
        <span
          className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
            online ? "bg-accent/10 text-accent" : "bg-surface-800 text-surface-500"
          }`}
        >
          <Monitor className="h-4 w-4" aria-hidden="true" />
        </span>
        <span className="block min-w-0 flex-1">
          {/* The row cuts a long name short; its tooltip has it in full. */}
          <span className="block truncate text-sm font-medium text-white" data-testid="machine-name">
            {machine.machine_name}
          </span>
          <span className="block truncate text-[11px] text-surface-400" data-testid="machine-detail">
            {machine.os_info || "Unknown OS"}
            {lastSeen && ` · Last seen ${lastSeen}`}
          </span>
        </span>
        <span className="flex shrink-0 items-center gap-1.5" data-testid="machine-state">
          <span
            data-testid="status-dot"
            className={`h-1.5 w-1.5 rounded-full ${
              lit ? "bg-emerald-400 shadow-[0_0_0_3px_rgba(16,185,129,0.15)]" : "bg-surface-600"
            }`}
          />
          <span className={`text-[11px] ${lit ? "text-emerald-400" : "text-surface-500"}`}>
            {online ? (stale ? "Unknown" : "Online") : "Offline"}
          </span>
        </span>
        {online && (
          <ChevronRight
            className="h-4 w-4 shrink-0 -translate-x-1 text-accent opacity-0 transition-all group-hover:translate-x-0 group-hover:opacity-100"
            aria-hidden="true"
          />
        )}
      </button>
    </Tip>
  );
}
