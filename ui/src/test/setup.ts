import "@testing-library/jest-dom/vitest";
import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";
import { setHostBridge } from "../lib/host-bridge";

// Globals are off, so Testing Library cannot register its own cleanup.
afterEach(() => {
  cleanup();
  setHostBridge(null);
  localStorage.clear();
});
