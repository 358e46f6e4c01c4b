// One typed wrapper per backend command. Each passes its parameters under the command's
// argument keys and returns the bridge's promise unchanged; rejections are plain strings.
import { hostBridge } from "./host-bridge";
import { isExpiredSignIn } from "./failures";

export interface LoginResponse {
  token: string;
  user_id: string;
  username: string;
}

export interface MachineInfo {
  id: string;
  machine_name: string;
  os_info: string | null;
  is_online: boolean;
  last_seen: string | null;
}

export interface SessionResponse {
  session_id: string;
}

export interface RemoteStats {
  cpu_percent: number;
  mem_used_mb: number;
  mem_total_mb: number;
  process_count: number;
}

function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return hostBridge().invoke(cmd, args) as Promise<T>;
}

export const apiLogin = (serverUrl: string, username: string, password: string) =>
  invoke<LoginResponse>("login", { serverUrl, username, password });

export const apiRegister = (serverUrl: string, username: string, email: string, password: string) =>
  invoke<void>("register", { serverUrl, username, email, password });

type TokenRefused = (token: string) => void;
let tokenRefused: TokenRefused | null = null;

/** Who hears that the server no longer accepts a token (the sign-in state registers itself). */
export function onTokenRefused(handler: TokenRefused | null): void {
  tokenRefused = handler;
}

// A call made with the bearer token. When the server no longer accepts it, the user is signed
// out whichever screen asked; the rejection still reaches the caller as it came.
function invokeWithToken<T>(cmd: string, args: Record<string, unknown> & { token: string }): Promise<T> {
  return invoke<T>(cmd, args).catch((reason: unknown) => {
    if (isExpiredSignIn(reason)) tokenRefused?.(args.token);
    throw reason;
  });
}

export const apiListMachines = (serverUrl: string, token: string) =>
  invokeWithToken<MachineInfo[]>("list_machines", { serverUrl, token });

export const apiCreateSession = (serverUrl: string, token: string, machineId: string) =>
  invokeWithToken<SessionResponse>("create_session", { serverUrl, token, machineId });

export const apiStartStream = (serverUrl: string, token: string, sessionId: string) =>
  invokeWithToken<void>("start_stream", { serverUrl, token, sessionId });

export const apiStopStream = () => invoke<void>("stop_stream");

// The bridge carries JSON only, so the bytes travel as an array of numbers.
export const apiSendInput = (eventData: Uint8Array) =>
  invoke<void>("send_input", { eventData: Array.from(eventData) });

export const apiGetFrame = () => invoke<string | null>("get_frame");

// Every message queued at the moment, in queue order: `frames` is base64 of records, each a
// 4-byte little-endian length and that many bytes of one message. The drop counts are totals
// since the stream started. Null once the stream has ended and nothing is queued.
export interface FrameBatch {
  frames: string;
  count: number;
  dropped_video: number;
  dropped_audio: number;
}

export const apiGetFrames = () => invoke<FrameBatch | null>("get_frames");

// The push path: the page has taken `bytes` more of the stream's response.
export const apiStreamRead = (bytes: number) => invoke<void>("stream_read", { bytes });

export const apiSendClipboard = (text: string) => invoke<void>("send_clipboard", { text });

export const apiGetRemoteClipboard = () => invoke<string | null>("get_remote_clipboard");

export const apiGetRemoteStats = () => invoke<RemoteStats | null>("get_remote_stats");

export type EncryptionState = "pending" | "encrypted" | "not_encrypted";
export type NotEncryptedReason = "key_exchange_failed" | "no_key_exchange" | "unsealed_message";

export interface StreamStatus {
  encryption: EncryptionState;
  reason: NotEncryptedReason | null;
  // "dddd dddd dddd dddd", once the key exchange has completed.
  short_code: string | null;
}

// Null while no stream is live.
export const apiGetStreamStatus = () => invoke<StreamStatus | null>("get_stream_status");
