import { describe, expect, it } from "vitest";
import { filterMachines } from "./machineFilter";
import type { Machine } from "../stores/machineStore";

const machine = (machine_name: string, os_info: string | null): Machine => ({
  id: machine_name,
  machine_name,
  os_info,
  is_online: true,
  last_seen: null,
});

const fleet = [
  machine("Build Server", "Windows Server 2022"),
  machine("dev-pc", "Ubuntu 24.04"),
  machine("studio", "macOS 14"),
  machine("attic", null),
  { ...machine("sparse", null), os_info: undefined } as unknown as Machine,
];

describe("filterMachines", () => {
  const cases: Array<[search: string, names: string[]]> = [
    ["", ["Build Server", "dev-pc", "studio", "attic", "sparse"]],
    ["   ", ["Build Server", "dev-pc", "studio", "attic", "sparse"]],
    ["build", ["Build Server"]],
    ["SERVER", ["Build Server"]],
    ["windows", ["Build Server"]],
    ["ubuntu", ["dev-pc"]],
    ["MACOS", ["studio"]],
    ["  studio ", ["studio"]],
    ["u", ["Build Server", "dev-pc", "studio"]],
    ["24", ["dev-pc"]],
    ["2022", ["Build Server"]],
    ["null", []],
    ["Unknown OS", []],
    ["zzz", []],
  ];

  it.each(cases)("%j finds %j", (search, names) => {
    expect(filterMachines(fleet, search).map(({ machine }) => machine.machine_name)).toEqual(names);
  });

  it("keys each machine by its place in the list", () => {
    const twins = [machine("a", null), machine("a", null)];
    expect(filterMachines(twins, "a").map(({ key }) => key)).toEqual([0, 1]);
  });
});
