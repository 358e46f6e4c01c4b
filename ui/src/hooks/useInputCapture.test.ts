import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { attachInputCapture } from "./useInputCapture";
import { KEEPS_KEYS } from "../session/keyboardOwner";

// Real DOM events dispatched at a real element; the sent messages are recorded.
describe("input capture", () => {
  let surface: HTMLDivElement;
  let sent: number[][];
  let clock: number;
  let detach: () => void;
  const attach = (options: Parameters<typeof attachInputCapture>[1]) => attachInputCapture(surface, options).detach;

  beforeEach(() => {
    surface = document.createElement("div");
    document.body.appendChild(surface);
    surface.getBoundingClientRect = () => ({ left: 10, top: 20, width: 200, height: 100 }) as DOMRect;
    sent = [];
    clock = 1000;
    detach = attach({ send: (m) => sent.push(Array.from(m)), now: () => clock });
  });
  afterEach(() => {
    detach();
    surface.remove();
  });

  const mouse = (type: string, init: MouseEventInit = {}) => {
    const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: 110, clientY: 70, ...init });
    surface.dispatchEvent(e);
    return e;
  };
  const key = (type: string, code: string, keyValue: string) => {
    const e = new KeyboardEvent(type, { bubbles: true, cancelable: true, code, key: keyValue });
    window.dispatchEvent(e);
    return e;
  };

  it("sends throttled moves with the normalised position", () => {
    mouse("mousemove", { clientX: 10, clientY: 20 });
    clock += 5;
    mouse("mousemove");
    clock += 3;
    mouse("mousemove", { clientX: 210, clientY: 120 });
    expect(sent).toEqual([
      [4, 0, 0, 0, 0, 0, 0, 0, 0],
      [4, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0],
    ]);
  });

  it("places the pointer on the picture drawn in the surface, a bar standing for its edge", () => {
    detach();
    // A square picture in the 200x100 surface is drawn 100x100 from x 60.
    detach = attach({ send: (m) => sent.push(Array.from(m)), now: () => clock, picture: () => ({ width: 64, height: 64 }) });
    for (const clientX of [20, 85, 185]) mouse("mousedown", { clientX, clientY: 70 });
    const xs = sent.map((m) => m[1] | (m[2] << 8));
    expect(xs).toEqual([0, 16384, 65535]);
  });

  it("sends button down and up unthrottled, with the button, and suppresses their defaults", () => {
    mouse("mousemove");
    const down = mouse("mousedown", { button: 2 });
    const up = mouse("mouseup", { button: 2 });
    const menu = mouse("contextmenu", { button: 2 });
    expect(sent.slice(1)).toEqual([
      [4, 0x00, 0x80, 0x00, 0x80, 2, 1, 0, 0],
      [4, 0x00, 0x80, 0x00, 0x80, 2, 2, 0, 0],
    ]);
    expect([down.defaultPrevented, up.defaultPrevented, menu.defaultPrevented]).toEqual([true, true, true]);
    // Buttons do not restart the move interval: the move 8 ms after the first is sent.
    clock += 8;
    mouse("mousemove");
    expect(sent).toHaveLength(4);
  });

  it("sends one notch per wheel event and suppresses scrolling", () => {
    const deltas = [-3, -100, 0, 40];
    const events = deltas.map((deltaY) => {
      const e = new WheelEvent("wheel", { bubbles: true, cancelable: true, clientX: 10, clientY: 20, deltaY, deltaX: 5 });
      surface.dispatchEvent(e);
      return e;
    });
    expect(sent.map((m) => [m[6], new DataView(Uint8Array.from(m).buffer).getInt16(7, true)])).toEqual([
      [3, 120],
      [3, 120],
      [3, 0],
      [3, -120],
    ]);
    expect(events.every((e) => e.defaultPrevented)).toBe(true);
  });

  it("sends key down and up from the whole window and suppresses their defaults", () => {
    const down = key("keydown", "Tab", "Tab");
    key("keydown", "NumpadEnter", "Enter");
    key("keydown", "Delete", "Delete");
    const up = key("keyup", "Delete", "Delete");
    expect(sent).toEqual([
      [5, 0x09, 0, 0, 0, 0],
      [5, 0x0d, 0, 0, 0, 2],
      [5, 0x2e, 0, 0, 0, 2],
      [5, 0x2e, 0, 0, 0, 3],
    ]);
    expect([down.defaultPrevented, up.defaultPrevented]).toEqual([true, true]);
  });

  it("keeps the release chord local, lifts its modifiers on the remote, and reports its action", () => {
    detach();
    const actions: string[] = [];
    detach = attach({ send: (m) => sent.push(Array.from(m)), onChordAction: (a) => actions.push(a) });
    const presses = [
      key("keydown", "ControlLeft", "Control"),
      key("keydown", "AltLeft", "Alt"),
      key("keydown", "ShiftLeft", "Shift"),
      key("keydown", "KeyF", "F"),
    ];
    key("keyup", "KeyF", "F");
    for (const [code, k] of [["ShiftLeft", "Shift"], ["AltLeft", "Alt"], ["ControlLeft", "Control"]]) key("keyup", code, k);
    expect(sent.map((m) => `${m[5] & 1 ? "-" : "+"}${m[1].toString(16)}`)).toEqual(["+11", "+12", "+10", "-11", "-12", "-10"]);
    expect(actions).toEqual(["fullscreen"]);
    expect(presses.every((e) => e.defaultPrevented)).toBe(true);
  });

  it("releases the keys still held when the window loses the keyboard", () => {
    key("keydown", "ControlLeft", "Control");
    key("keydown", "KeyC", "c");
    sent.length = 0;
    window.dispatchEvent(new FocusEvent("blur"));
    expect(sent).toEqual([
      [5, 0x11, 0, 0, 0, 1],
      [5, 0x43, 0, 0, 0, 1],
    ]);
  });

  it("sends no key-up without its key-down, and nothing for keys the remote cannot know", () => {
    key("keyup", "Escape", "Escape");
    key("keydown", "AudioVolumeUp", "AudioVolumeUp");
    key("keyup", "AudioVolumeUp", "AudioVolumeUp");
    expect(sent).toEqual([]);
  });

  it("leaves the keys to the page while our controls hold them, and lets go what the remote holds", () => {
    const toolbar = document.createElement("div");
    toolbar.setAttribute(KEEPS_KEYS, "focus");
    const button = document.createElement("button");
    toolbar.appendChild(button);
    document.body.appendChild(toolbar);
    key("keydown", "KeyA", "a");
    button.focus();
    const tab = key("keydown", "Tab", "Tab");
    key("keyup", "Tab", "Tab");
    key("keyup", "KeyA", "a");
    const popup = document.createElement("div");
    popup.setAttribute(KEEPS_KEYS, "open");
    document.body.appendChild(popup);
    button.blur();
    const escape = key("keydown", "Escape", "Escape");
    popup.remove();
    key("keyup", "Escape", "Escape");
    toolbar.remove();
    expect(sent).toEqual([
      [5, 0x41, 0, 0, 0, 0],
      [5, 0x41, 0, 0, 0, 1], // on the focus moving into the toolbar
    ]);
    expect([tab.defaultPrevented, escape.defaultPrevented]).toEqual([false, false]);
  });

  it("lets go the keys still held when the session ends", () => {
    key("keydown", "ShiftLeft", "Shift");
    detach();
    expect(sent).toEqual([
      [5, 0x10, 0, 0, 0, 0],
      [5, 0x10, 0, 0, 0, 1],
    ]);
  });

  it("captures nothing after detaching", () => {
    detach();
    clock += 100;
    mouse("mousemove");
    mouse("mousedown");
    surface.dispatchEvent(new WheelEvent("wheel", { deltaY: 1, cancelable: true }));
    const menu = mouse("contextmenu");
    const k = key("keydown", "KeyA", "a");
    expect(sent).toEqual([]);
    expect([menu.defaultPrevented, k.defaultPrevented]).toEqual([false, false]);
  });

  it("restarts the throttle with each attachment", () => {
    detach();
    clock = 3;
    detach = attach({ send: (m) => sent.push(Array.from(m)), now: () => clock });
    mouse("mousemove");
    clock = 8;
    mouse("mousemove");
    expect(sent).toHaveLength(1);
  });
});
