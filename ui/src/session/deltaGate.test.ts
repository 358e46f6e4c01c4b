import { describe, expect, it } from "vitest";
import { DeltaGate } from "./deltaGate";

// K key frame, d delta, x video lost before the gate.
function run(sequence: string): string {
  const gate = new DeltaGate();
  let passed = "";
  for (const c of sequence) {
    if (c === "x") gate.close();
    else passed += gate.pass(c === "K") ? c : "-";
  }
  return passed;
}

describe("delta gate", () => {
  it.each([
    { sequence: "ddKdd", passed: "--Kdd" },
    { sequence: "KdxdddK", passed: "Kd---K" },
    { sequence: "KdxdddKdd", passed: "Kd---Kdd" },
    { sequence: "KdxKd", passed: "KdKd" },
    { sequence: "KdxxdKxd", passed: "Kd-K-" },
    { sequence: "KxKxK", passed: "KKK" },
  ])("$sequence passes $passed", ({ sequence, passed }) => {
    expect(run(sequence)).toBe(passed);
  });

  it("counts what it skipped", () => {
    const gate = new DeltaGate();
    for (const key of [false, true, false]) gate.pass(key);
    gate.close();
    for (const key of [false, false, true]) gate.pass(key);
    expect(gate.skipped).toBe(3);
  });
});
