import type { Machine } from "../stores/machineStore";

export interface FilteredMachine {
  machine: Machine;
  /** Position in the fetched list, a key that repeated ids cannot confuse. */
  key: number;
}

/** The machines whose name or system contains `search`, ignoring case and outer spaces, in list order. */
export function filterMachines(machines: Machine[], search: string): FilteredMachine[] {
  const needle = search.trim().toLowerCase();
  return machines
    .map((machine, key) => ({ machine, key }))
    .filter(
      ({ machine }) =>
        machine.machine_name.toLowerCase().includes(needle) || (machine.os_info ?? "").toLowerCase().includes(needle),
    );
}
