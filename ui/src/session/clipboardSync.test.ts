import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { clipboardNotice, syncClipboard, type TextClipboard } from "./clipboardSync";

class TestClipboard implements TextClipboard {
  written: string[] = [];
  constructor(
    public text: string,
    private readonly failRead = false,
    private readonly failWrite = false,
  ) {}
  async readText() {
    if (this.failRead) throw new DOMException("read not allowed", "NotAllowedError");
    return this.text;
  }
  async writeText(text: string) {
    if (this.failWrite) throw new DOMException("write not allowed", "NotAllowedError");
    this.written.push(text);
    this.text = text;
  }
}

describe("clipboard sync", () => {
  let bridge: FakeBridge;
  let errors: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.answer("send_clipboard", null);
    errors = vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => errors.mockRestore());

  const cases = [
    { name: "both ways", local: "hello", remote: "world", calls: ["send_clipboard", "get_remote_clipboard"], written: ["world"] },
    { name: "empty local: nothing sent, remote still fetched", local: "", remote: "world", calls: ["get_remote_clipboard"], written: ["world"] },
    { name: "nothing new remotely", local: "hello", remote: null, calls: ["send_clipboard", "get_remote_clipboard"], written: [] },
    { name: "empty remote text", local: "hello", remote: "", calls: ["send_clipboard", "get_remote_clipboard"], written: [] },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      bridge.answer("get_remote_clipboard", c.remote);
      const clipboard = new TestClipboard(c.local);
      await syncClipboard(clipboard);
      expect(bridge.commands()).toEqual(c.calls);
      if (c.local) expect(bridge.callsOf("send_clipboard")).toEqual([{ text: c.local }]);
      expect(clipboard.written).toEqual(c.written);
      expect(errors).not.toHaveBeenCalled();
    });
  }

  it("skips every later step after a failure", async () => {
    const failures = [
      { name: "read", clipboard: new TestClipboard("x", true), calls: [] },
      { name: "send", clipboard: new TestClipboard("x"), calls: ["send_clipboard"], sendFails: true },
      { name: "no clipboard", clipboard: undefined, calls: [] },
    ];
    for (const f of failures) {
      bridge = installFakeBridge();
      bridge.answer("get_remote_clipboard", "remote");
      if (f.sendFails) bridge.fail("send_clipboard", "Not connected");
      else bridge.answer("send_clipboard", null);
      errors.mockClear();
      await syncClipboard(f.clipboard as TextClipboard | undefined);
      expect(bridge.commands(), f.name).toEqual(f.calls);
      expect(errors.mock.calls.map((c: unknown[]) => c[0]), f.name).toEqual(["Clipboard sync error:"]);
    }
  });

  it("reports a failed write of the remote text", async () => {
    bridge.answer("get_remote_clipboard", "remote");
    await syncClipboard(new TestClipboard("", false, true));
    expect(errors).toHaveBeenCalledWith("Clipboard sync error:", expect.any(DOMException));
  });
});

describe("clipboard notice", () => {
  it.each<[string, string, string]>([
    ["plain text both ways", "hello world!", "Sent 12 characters, received 0"],
    ["accents and emoji count as seen", "e\u0301t\u00e9 \u{1F44D}\u{1F3FD} \u{1F468}\u200D\u{1F469}\u200D\u{1F467}", "Sent 7 characters, received 0"],
    ["one character", "x", "Sent 1 character, received 0"],
  ])("%s", async (_name, local, text) => {
    const bridge = installFakeBridge();
    bridge.answer("send_clipboard", null).answer("get_remote_clipboard", null);
    expect(clipboardNotice(await syncClipboard(new TestClipboard(local))).text).toBe(text);
  });

  it("counts what came in, and says so in words when a step failed", async () => {
    const bridge = installFakeBridge();
    bridge.answer("get_remote_clipboard", "x".repeat(31)).answer("send_clipboard", null);
    expect(clipboardNotice(await syncClipboard(new TestClipboard("y".repeat(12)))).text).toBe("Sent 12 characters, received 31");
    vi.spyOn(console, "error").mockImplementation(() => {});
    bridge.fail("send_clipboard", "Not connected");
    expect(clipboardNotice(await syncClipboard(new TestClipboard("y")))).toEqual({
      text: "The clipboards could not be exchanged",
      detail: "Not connected",
    });
  });
});
