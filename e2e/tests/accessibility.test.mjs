// Every screen, menu and overlay checked in the real window with axe-core's default rules. A
// violation that stays is listed here with its reason; none does today.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { axeViolations } from "../lib/axe.mjs";
import { apiToken, setFaults, waitFor } from "../lib/harness.mjs";
import { closeFixture, openFixture } from "../lib/fixture.mjs";

// "rule: selector" -> why it stays.
const ACCEPTED = new Map();

let server;
let viewer;

before(async () => ({ server, viewer } = await openFixture("accessibility")));

after(() => closeFixture({ server, viewer }));

const shown = (css) => viewer.waitForElement(css);

// Each step brings a screen up; the page is checked once it is there.
const screens = [
  ["sign-in", () => shown('[data-testid="login-form"]')],
  ["register", async () => {
    await viewer.click('[data-testid="login-switch-mode"]');
    await shown("#login-email");
  }],
  ["machine list", async () => {
    await viewer.click('[data-testid="login-switch-mode"]');
    await viewer.fill("#login-server-url", server.url);
    await viewer.fill("#login-username", "demo");
    await viewer.fill("#login-password", "demo1234");
    await viewer.submit('[data-testid="login-form"]');
    await viewer.waitForText('[data-testid="online-count"]', "online");
  }],
  ["session with toolbar", async () => {
    await viewer.openOnlineMachine();
    await shown('[data-testid="encryption-lock"][data-state="encrypted"]');
  }],
  ["code panel", async () => {
    await viewer.click('[data-testid="encryption-lock"]');
    await shown('[data-testid="short-code-panel"]');
  }],
  ["send keys menu", async () => {
    await viewer.click('[data-testid="encryption-lock"]');
    await viewer.click('[data-testid="special-keys-button"]');
    await shown('[data-testid="special-keys-menu"]');
  }],
  ["reconnect overlay", async () => {
    await viewer.click('[data-testid="special-keys-button"]');
    const token = await apiToken(server.url);
    await setFaults(server.url, token, { close_after: 200 });
    try {
      await viewer.click('[data-testid="disconnect-button"]');
      await viewer.openOnlineMachine();
      await waitFor("the reconnect overlay", () => viewer.run(`return !!document.querySelector('[data-testid="reconnect-overlay"]')`));
    } finally {
      await setFaults(server.url, token, {});
    }
  }],
];

for (const [name, bringUp] of screens) {
  test(`${name}: no accessibility violations`, async () => {
    await bringUp();
    const found = (await axeViolations(viewer)).filter((line) => !ACCEPTED.has(line));
    await viewer.screenshot(name.replaceAll(" ", "-"));
    assert.deepEqual(found, [], `${name}: ${found.join("\n")}`);
  });
}
