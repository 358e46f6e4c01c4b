import { beforeEach, describe, expect, it } from "vitest";
import * as api from "./host-api";
import { initAuthStore, useAuthStore } from "../stores/authStore";
import { installFakeBridge } from "../test/fakeBridge";

interface WrapperCase {
  name: string;
  call: () => Promise<unknown>;
  cmd: string;
  args: Record<string, unknown>;
}

const wrappers: WrapperCase[] = [
  {
    name: "apiLogin",
    call: () => api.apiLogin("http://srv:1", "ann", "pw"),
    cmd: "login",
    args: { serverUrl: "http://srv:1", username: "ann", password: "pw" },
  },
  {
    name: "apiRegister",
    call: () => api.apiRegister("http://srv:1", "ann", "a@b.c", "pw"),
    cmd: "register",
    args: { serverUrl: "http://srv:1", username: "ann", email: "a@b.c", password: "pw" },
  },
  {
    name: "apiListMachines",
    call: () => api.apiListMachines("http://srv:1", "tok"),
    cmd: "list_machines",
    args: { serverUrl: "http://srv:1", token: "tok" },
  },
  {
    name: "apiCreateSession",
    call: () => api.apiCreateSession("http://srv:1", "tok", "m-1"),
    cmd: "create_session",
    args: { serverUrl: "http://srv:1", token: "tok", machineId: "m-1" },
  },
  {
    name: "apiStartStream",
    call: () => api.apiStartStream("http://srv:1", "tok", "s-1"),
    cmd: "start_stream",
    args: { serverUrl: "http://srv:1", token: "tok", sessionId: "s-1" },
  },
  { name: "apiStopStream", call: () => api.apiStopStream(), cmd: "stop_stream", args: {} },
  {
    name: "apiSendInput",
    call: () => api.apiSendInput(new Uint8Array([0, 1, 127, 128, 255])),
    cmd: "send_input",
    args: { eventData: [0, 1, 127, 128, 255] },
  },
  { name: "apiGetFrame", call: () => api.apiGetFrame(), cmd: "get_frame", args: {} },
  { name: "apiGetFrames", call: () => api.apiGetFrames(), cmd: "get_frames", args: {} },
  { name: "apiStreamRead", call: () => api.apiStreamRead(262144), cmd: "stream_read", args: { bytes: 262144 } },
  {
    name: "apiSendClipboard",
    call: () => api.apiSendClipboard("héllo\n"),
    cmd: "send_clipboard",
    args: { text: "héllo\n" },
  },
  {
    name: "apiGetRemoteClipboard",
    call: () => api.apiGetRemoteClipboard(),
    cmd: "get_remote_clipboard",
    args: {},
  },
  { name: "apiGetRemoteStats", call: () => api.apiGetRemoteStats(), cmd: "get_remote_stats", args: {} },
  { name: "apiGetStreamStatus", call: () => api.apiGetStreamStatus(), cmd: "get_stream_status", args: {} },
];

describe("command wrappers", () => {
  it("cover every command exactly once", () => {
    const exported = Object.keys(api).filter((k) => k.startsWith("api"));
    expect(wrappers.map((w) => w.name).sort()).toEqual(exported.sort());
    expect(new Set(wrappers.map((w) => w.cmd)).size).toBe(14);
  });

  it.each(wrappers)("$name sends $cmd with its argument keys as JSON", async ({ call, cmd, args }) => {
    const bridge = installFakeBridge();
    const answer = { some: "result" };
    bridge.answer(cmd, answer);

    // The very object the bridge answered with comes back.
    await expect(call()).resolves.toBe(answer);
    expect(bridge.calls).toEqual([{ cmd, args }]);
  });

  const rejections: Array<{ label: string; reason: unknown }> = [
    { label: "a plain string", reason: "Connection failed: refused" },
    { label: "an Error", reason: new Error("boom") },
    { label: "null", reason: null },
  ];

  it.each(wrappers)("$name passes a rejection through untouched", async ({ call, cmd }) => {
    for (const { label, reason } of rejections) {
      const bridge = installFakeBridge();
      bridge.failOnce(cmd, reason);
      await expect(call(), label).rejects.toBe(reason);
      expect(bridge.callsOf(cmd), label).toHaveLength(1);
    }
  });

  it("apiSendInput copes with an empty and a large message", async () => {
    const bridge = installFakeBridge();
    bridge.answer("send_input", null);
    const big = new Uint8Array(4096).map((_, i) => i & 0xff);

    await api.apiSendInput(new Uint8Array(0));
    await api.apiSendInput(big);

    const [empty, large] = bridge.callsOf("send_input");
    expect(empty).toEqual({ eventData: [] });
    expect(large.eventData).toEqual(Array.from(big));
  });
});

describe("a token the server no longer accepts", () => {
  const tokenCalls = [
    { cmd: "list_machines", call: (token: string) => api.apiListMachines("http://srv:1", token) },
    { cmd: "create_session", call: (token: string) => api.apiCreateSession("http://srv:1", token, "m-1") },
    { cmd: "start_stream", call: (token: string) => api.apiStartStream("http://srv:1", token, "s-1") },
  ];

  beforeEach(async () => {
    installFakeBridge();
    await initAuthStore();
    useAuthStore.getState().login("tok", "u-1", "ann");
  });

  it.each(tokenCalls)("$cmd signs the user out and still rejects with the server's text", async ({ cmd, call }) => {
    const bridge = installFakeBridge();
    bridge.fail(cmd, "Invalid or expired token");
    await expect(call("tok")).rejects.toBe("Invalid or expired token");
    expect(useAuthStore.getState()).toMatchObject({
      token: null,
      userId: null,
      username: "ann",
      notice: "Your sign-in has expired. Please sign in again.",
    });
  });

  it.each(tokenCalls)("$cmd keeps the user signed in for other failures", async ({ cmd, call }) => {
    const bridge = installFakeBridge();
    bridge.fail(cmd, "Failed to fetch machines");
    await expect(call("tok")).rejects.toBe("Failed to fetch machines");
    expect(useAuthStore.getState().token).toBe("tok");
  });

  it("a late refusal of an earlier token leaves the new sign-in alone", async () => {
    const bridge = installFakeBridge();
    const late = bridge.hold("list_machines");
    const pending = api.apiListMachines("http://srv:1", "tok");
    useAuthStore.getState().login("tok-2", "u-1", "ann");

    late.reject("Invalid or expired token");
    await expect(pending).rejects.toBe("Invalid or expired token");
    expect(useAuthStore.getState()).toMatchObject({ token: "tok-2", notice: null });
  });
});
