// What the session screen shows, in one store: the engine writes it, and each part of the screen
// reads only its own slice, so a statistics window re-renders the read-outs and nothing else.
import { createStore, type StoreApi } from "zustand/vanilla";
import type { RemoteStats } from "../lib/host-api";
import type { StreamRates } from "./statsWindow";

export interface SessionState {
  status: string;
  rates: StreamRates;
  // Pictures decoded so far, updated in steps so the screen is not re-rendered per picture.
  frameCount: number;
  // The last record that came; null before the first.
  remoteStats: RemoteStats | null;
  recording: boolean;
  muted: boolean;
}

export type SessionStore = StoreApi<SessionState>;

export const INITIAL_STATUS = "Connecting...";

export function createSessionStore(): SessionStore {
  return createStore<SessionState>()(() => ({
    status: INITIAL_STATUS,
    rates: { fps: 0, bitrate: 0 },
    frameCount: 0,
    remoteStats: null,
    recording: false,
    muted: false,
  }));
}
