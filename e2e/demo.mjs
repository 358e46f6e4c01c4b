// The headless demo: signs in to the development server with the demo account, opens a
// session on the first online machine, and saves a screenshot of each screen.
import { Viewer, waitFor, sleep, artifactsDir } from "./lib/harness.mjs";

const server = process.env.VELMORA_DEMO_SERVER ?? "http://127.0.0.1:8080";
const viewer = await Viewer.launch("demo");
try {
  await viewer.screenshot("sign-in");
  await viewer.fill("#login-server-url", server);
  await viewer.fill("#login-username", process.env.VELMORA_DEMO_USER ?? "demo");
  await viewer.fill("#login-password", process.env.VELMORA_DEMO_PASSWORD ?? "demo1234");
  await viewer.submit('[data-testid="login-form"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");
  await sleep(500);
  console.log(`Machine list: ${await viewer.text('[data-testid="online-count"]')}`);
  await viewer.screenshot("machine-list");

  await viewer.click('[data-testid="machine-row"][data-online="true"]');
  await waitFor(
    "pictures from the agent",
    async () => (await viewer.run(`return document.querySelector('[data-testid="quality-indicator"]')?.dataset.status`)) ===
      "Receiving frames",
    { timeoutMs: 30000 },
  );
  await sleep(3000);
  console.log(`Session: ${await viewer.text('[data-testid="quality-indicator"]')}`);
  await viewer.screenshot("session");
  await viewer.click('[data-testid="disconnect-button"]');
  await viewer.waitForText('[data-testid="online-count"]', "online");
  await viewer.screenshot("back-to-list");
  console.log(`Screenshots in ${artifactsDir}`);
} finally {
  await viewer.close();
}
