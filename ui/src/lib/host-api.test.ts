import { describe, expect, it } from "vitest";
import * as api from "./host-api";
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
];

describe("command wrappers", () => {
  it("cover every command exactly once", () => {
    const exported = Object.keys(api).filter((k) => k.startsWith("api"));
    expect(wrappers.map((w) => w.name).sort()).toEqual(exported.sort());
    expect(new Set(wrappers.map((w) => w.cmd)).size).toBe(11);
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
