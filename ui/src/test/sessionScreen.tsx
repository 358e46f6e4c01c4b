// Test helpers for the session screen: opening it on a route, and a script of get_frames
// answers for its pump.
import { act, render, screen } from "@testing-library/react";
import { Fragment, StrictMode } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { vi } from "vitest";
import SessionView from "../components/SessionView";
import type { FrameBatch } from "../lib/host-api";
import { useAuthStore } from "../stores/authStore";
import { installEngine } from "./engine";
import { installFakeBridge, type FakeBridge, type HeldCall } from "./fakeBridge";
import { frameBatch } from "./messages";

function Address() {
  const { pathname, search } = useLocation();
  return <output data-testid="address">{pathname + search}</output>;
}

// strict: under React's StrictMode, as the app runs, so the screen opens, closes and opens again.
export function openSession(path = "/session/m1?sessionId=s-42", { strict = false } = {}) {
  const Wrapper = strict ? StrictMode : Fragment;
  return render(
    <Wrapper>
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route path="/session/:machineId" element={<SessionView />} />
          <Route path="/" element={<div>machine list</div>} />
        </Routes>
        <Address />
      </MemoryRouter>
    </Wrapper>,
  );
}

export const status = () => screen.getByTestId("quality-indicator").dataset.status;
export const flush = () => act(async () => {});

// Answers the pump's get_frames calls. The next call is always held, so the pump parks there,
// and its arrival proves the previous answer has been handled.
export class StreamScript {
  private next: HeldCall<FrameBatch | null>;

  constructor(private readonly bridge: FakeBridge) {
    this.next = bridge.hold<FrameBatch | null>("get_frames");
  }

  async waitForPump(): Promise<void> {
    await act(async () => {
      await this.next.made;
    });
  }

  // Each message in an answer of its own.
  async send(...messages: Uint8Array[]): Promise<void> {
    for (const m of messages) await this.answer(frameBatch([m]));
  }

  // One answer as the bridge gives it, handled before this resolves.
  async answer(value: unknown): Promise<void> {
    await this.settle((call) => call.resolve(value as FrameBatch));
  }

  // A failed call; the pump calls again after its pause.
  async fail(reason: unknown): Promise<void> {
    await this.settle((call) => call.reject(reason));
  }

  // The stream is over: the pump's call gives null. A later pump (after a reconnect) is
  // answered by the same script.
  async end(): Promise<void> {
    const current = this.next;
    this.next = this.bridge.hold<FrameBatch | null>("get_frames");
    await act(async () => current.resolve(null));
  }

  get pending(): HeldCall<FrameBatch | null> {
    return this.next;
  }

  private async settle(how: (call: HeldCall<FrameBatch | null>) => void): Promise<void> {
    const current = this.next;
    this.next = this.bridge.hold<FrameBatch | null>("get_frames");
    await act(async () => {
      how(current);
      await this.next.made;
    });
  }
}

// A signed-in user, the engine's stand-ins, and a bridge on which a stream starts and stops at
// once; console lines are kept out of the test output.
export function setUpStreamingScreen(): FakeBridge {
  const bridge = installFakeBridge();
  bridge.answer("stop_stream", null).answer("get_remote_stats", null).answer("start_stream", null);
  installEngine();
  useAuthStore.setState({ token: "tok-1", serverUrl: "http://127.0.0.1:8080" });
  vi.spyOn(console, "error").mockImplementation(() => {});
  return bridge;
}

// The screen open on session s-42 of machine m1, its pump parked at its first get_frames.
export async function openStreaming(bridge: FakeBridge) {
  const stream = new StreamScript(bridge);
  const view = openSession();
  await stream.waitForPump();
  return { stream, view };
}
