import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { SPECIAL_KEYS, sendSpecialKey } from "./specialKeys";

describe("special keys", () => {
  // Each message as its virtual-key code and flags: "+" pressed, "-" released, "x" extended.
  it.each<[string, string[]]>([
    ["ctrl-alt-del", ["+11", "+12", "+2ex", "-2ex", "-12", "-11"]],
    ["alt-tab", ["+12", "+09", "-09", "-12"]],
    ["alt-f4", ["+12", "+73", "-73", "-12"]],
    ["super", ["+5b", "-5b"]],
    ["print-screen", ["+2cx", "-2cx"]],
    ["escape", ["+1b", "-1b"]],
  ])("%s is pressed and released in the key encoding, in order", async (id, expected) => {
    const bridge = installFakeBridge();
    bridge.answer("send_input", null);
    sendSpecialKey(SPECIAL_KEYS.find((k) => k.id === id)!);
    const messages = bridge.callsOf("send_input").map((a) => a.eventData as number[]);
    expect(messages.every((m) => m.length === 6 && m[0] === 5 && m[2] === 0 && m[3] === 0 && m[4] === 0)).toBe(true);
    expect(messages.map((m) => `${m[5] & 1 ? "-" : "+"}${m[1].toString(16).padStart(2, "0")}${m[5] & 2 ? "x" : ""}`)).toEqual(expected);
  });
});
