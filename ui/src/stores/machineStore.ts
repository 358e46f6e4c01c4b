// The machine directory as last fetched, kept in memory so a screen that opens again can show
// it at once, with when it was fetched and whether the last try failed.
import { create } from "zustand";
import type { MachineInfo } from "../lib/host-api";

export type Machine = MachineInfo;

export interface MachineStore {
  machines: Machine[];
  /** When the list was last fetched successfully (ms since the epoch), null before that. */
  fetchedAt: number | null;
  /** The rejection text of the last fetch when it failed; null after a success. */
  fetchFailure: string | null;
  /** A successful fetch: replaces the list and clears the failure. */
  setMachines(machines: Machine[]): void;
  /** A failed fetch: the list stays, but its online states can no longer be trusted. */
  setFetchFailure(reason: string): void;
}

export const useMachineStore = create<MachineStore>()((set) => ({
  machines: [],
  fetchedAt: null,
  fetchFailure: null,
  setMachines: (machines) => set({ machines, fetchedAt: Date.now(), fetchFailure: null }),
  setFetchFailure: (fetchFailure) => set({ fetchFailure }),
}));
