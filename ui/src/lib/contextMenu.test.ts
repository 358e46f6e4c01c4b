import { afterEach, expect, it } from "vitest";
import { suppressContextMenu } from "./contextMenu";

let undo: (() => void) | null = null;
afterEach(() => {
  undo?.();
  document.body.innerHTML = "";
});

function rightClick(selector: string): boolean {
  const target = document.querySelector(selector)!;
  const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

it.each([
  ["div", true],
  ["button", true],
  ["canvas", true],
  ["input[type=checkbox]", true],
  ["span.inside-button", true],
  ["input[type=text]", false],
  ["input[type=password]", false],
  ["input[type=email]", false],
  ["input:not([type])", false],
  ["textarea", false],
  ["[contenteditable=true] b", false],
  ['[contenteditable="false"]', true],
])("right-click on %s suppressed: %s", (selector, suppressed) => {
  document.body.innerHTML = `
    <div>x</div><button><span class="inside-button">b</span></button><canvas></canvas>
    <input type="checkbox"><input type="text"><input type="password"><input type="email"><input>
    <textarea></textarea><div contenteditable="true"><b>e</b></div><div contenteditable="false">n</div>`;
  undo = suppressContextMenu();
  expect(rightClick(selector)).toBe(suppressed);
});

it("leaves the menu alone once undone", () => {
  document.body.innerHTML = "<div>x</div>";
  suppressContextMenu()();
  expect(rightClick("div")).toBe(false);
});
