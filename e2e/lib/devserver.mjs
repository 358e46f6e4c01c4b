// The development server as a test's peer: started on a free port, and its API (the agent's
// view of a session, fault switches) called without the viewer.
import { Process, devserverBinary, freePort, portOpen } from "./processes.mjs";
import { waitFor } from "./waiting.mjs";

// The account the development server makes with --demo.
export const DEMO_ACCOUNT = { username: "demo", password: "demo1234" };

// `port` lets a test start the server again where the viewer expects it.
export async function startDevserver(name, extraArgs = [], { port } = {}) {
  port ??= await freePort();
  const server = new Process(name, devserverBinary, ["--port", String(port), ...extraArgs], process.env);
  await waitFor(`${name} to listen`, () => portOpen(port));
  server.url = `http://127.0.0.1:${port}`;
  return server;
}

// A request to the development server's API; anything but success is an error naming the path.
export async function serverApi(serverUrl, method, apiPath, { token, body } = {}) {
  const headers = {};
  if (token) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const response = await fetch(`${serverUrl}${apiPath}`, {
    method,
    headers,
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(10000),
  });
  if (!response.ok) throw new Error(`${method} ${apiPath}: HTTP ${response.status}`);
  return response;
}

// A token for the development server's own API, signed in without the viewer.
export async function apiToken(serverUrl, account = DEMO_ACCOUNT) {
  const response = await serverApi(serverUrl, "POST", "/api/auth/login", { body: account });
  return (await response.json()).token;
}

// What the agent of a session has received and sent, as the development server reports it.
export async function agentView(serverUrl, token, sessionId) {
  const response = await serverApi(serverUrl, "GET", `/api/dev/agent?session_id=${encodeURIComponent(sessionId)}`, { token });
  return response.json();
}

// Sets the account's fault switches for the streams connected from now on (they are read when a
// stream connects); `{}` clears them.
export async function setFaults(serverUrl, token, faults) {
  await serverApi(serverUrl, "POST", "/api/dev/faults", { token, body: faults });
}
