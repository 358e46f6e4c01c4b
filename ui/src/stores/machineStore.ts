// The machine directory as last fetched, kept in memory so a screen that opens again can show
// it at once, with when it was fetched and whether the last try failed; and the list screen's
// data work beside it: fetching now and every few seconds, and asking for a session.
import { create } from "zustand";
import { apiCreateSession, apiListMachines, type MachineInfo } from "../lib/host-api";
import { errorText } from "../lib/errorText";
import { describeFailure, isExpiredSignIn, type FailureText } from "../lib/failures";
import { useAuthStore } from "./authStore";

export type Machine = MachineInfo;

export const REFRESH_INTERVAL_MS = 10000;

export interface ListNotice {
  failure: FailureText;
  /** An error (red) or a plain explanation. */
  error: boolean;
  /** Gone once the list is fetched again, because it was about the server being away. */
  untilFetched: boolean;
}

export interface MachineStore {
  machines: Machine[];
  /** When the list was last fetched successfully (ms since the epoch), null before that. */
  fetchedAt: number | null;
  /** The rejection text of the last fetch when it failed; null after a success. */
  fetchFailure: string | null;
  /** A fetch is under way. */
  refreshing: boolean;
  /** The machine a session is being asked for, from the click until the answer. */
  connecting: Machine | null;
  notice: ListNotice | null;
  /** A successful fetch: replaces the list and clears the failure. */
  setMachines(machines: Machine[]): void;
  /** A failed fetch: the list stays, but its online states can no longer be trusted. */
  setFetchFailure(reason: string): void;
  refresh(): Promise<void>;
  /** The list screen is open: no notice yet, the list fetched now and every few seconds.
   *  Returns what stops it. */
  watch(): () => void;
  /** Asks for a session to `machine`: the address of its screen, or null when that failed
   *  (the notice says why). */
  connect(machine: Machine): Promise<string | null>;
  showNotice(notice: ListNotice | null): void;
}

// Ids are encoded so that one holding "/", "?" or "#" cannot change the address.
export function sessionPath(machineId: string, sessionId: string): string {
  return `/session/${encodeURIComponent(machineId)}?sessionId=${encodeURIComponent(sessionId)}`;
}

const withStop = (text: string) => (/[.!?]$/.test(text) ? text : `${text}.`);

export const useMachineStore = create<MachineStore>()((set, get) => ({
  machines: [],
  fetchedAt: null,
  fetchFailure: null,
  refreshing: false,
  connecting: null,
  notice: null,
  setMachines: (machines) => set({ machines, fetchedAt: Date.now(), fetchFailure: null }),
  setFetchFailure: (fetchFailure) => set({ fetchFailure }),

  // Reads the sign-in at call time, so timer ticks use the current server and token.
  refresh: async () => {
    const { serverUrl, token } = useAuthStore.getState();
    if (!token) return;
    set({ refreshing: true });
    try {
      get().setMachines(await apiListMachines(serverUrl, token));
      if (get().notice?.untilFetched) set({ notice: null });
    } catch (err) {
      console.error("Failed to fetch machines:", err);
      // A refused token signs the user out instead; nothing to report here.
      if (!isExpiredSignIn(err)) get().setFetchFailure(errorText(err));
    } finally {
      set({ refreshing: false });
    }
  },

  watch: () => {
    set({ notice: null, connecting: null });
    void get().refresh();
    const timer = setInterval(() => void get().refresh(), REFRESH_INTERVAL_MS);
    return () => clearInterval(timer);
  },

  connect: async (machine) => {
    const { serverUrl, token } = useAuthStore.getState();
    if (!token) return null;
    set({ notice: null, connecting: machine });
    try {
      const { session_id } = await apiCreateSession(serverUrl, token, machine.id);
      set({ connecting: null });
      return sessionPath(machine.id, session_id);
    } catch (err) {
      set({ connecting: null });
      console.error("Failed to create session:", err);
      if (isExpiredSignIn(err)) return null;
      const { summary, detail } = describeFailure(err);
      set({
        notice: {
          failure: { summary: `Couldn't open ${machine.machine_name}. ${withStop(summary)}`, detail },
          error: true,
          untilFetched: false,
        },
      });
      return null;
    }
  },

  showNotice: (notice) => set({ notice }),
}));
