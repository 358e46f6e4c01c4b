// The machine directory as last fetched, kept in memory so a screen that opens again can show
// it at once.
import { create } from "zustand";
import type { MachineInfo } from "../lib/host-api";

export type Machine = MachineInfo;

export interface MachineStore {
  machines: Machine[];
  setMachines(machines: Machine[]): void;
}

export const useMachineStore = create<MachineStore>()((set) => ({
  machines: [],
  setMachines: (machines) => set({ machines }),
}));
