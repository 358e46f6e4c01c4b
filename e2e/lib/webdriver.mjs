// A minimal W3C WebDriver client: just the commands the tests use.
const ELEMENT_KEY = "element-6066-11e4-a52f-4f735466cecf";

export class WebDriverError extends Error {}

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
    this.scriptTimeoutMs = 30000; // the driver's default until setTimeouts says otherwise
  }

  // A browser that starts and exits at once leaves the driver waiting for it without end.
  static async create(base, capabilities) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } }, 30000);
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body, limitMs = COMMAND_LIMIT_MS) {
    return request(this.base, method, `/session/${this.id}${path}`, body, limitMs);
  }

  navigate(url) {
    return this.command("POST", "/url", { url });
  }

  title() {
    return this.command("GET", "/title");
  }

  currentUrl() {
    return this.command("GET", "/url");
  }

  execute(script, ...args) {
    return this.command("POST", "/execute/sync", { script, args }, this.scriptTimeoutMs + COMMAND_LIMIT_MS);
  }

  // `script` receives its arguments and a final `done` callback.
  executeAsync(script, ...args) {
    return this.command("POST", "/execute/async", { script, args }, this.scriptTimeoutMs + COMMAND_LIMIT_MS);
  }

  async find(css) {
    const value = await this.command("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT_KEY];
  }

  rect(elementId) {
    return this.command("GET", `/element/${elementId}/rect`);
  }

  async setTimeouts(timeouts) {
    await this.command("POST", "/timeouts", timeouts);
    this.scriptTimeoutMs = timeouts.script ?? this.scriptTimeoutMs;
  }

  async screenshot() {
    return Buffer.from(await this.command("GET", "/screenshot"), "base64");
  }

  async close() {
    try {
      await this.command("DELETE", "");
    } catch {
      // the application may already be gone
    }
  }
}

// How long the driver may take over a command beyond any script it runs.
const COMMAND_LIMIT_MS = 60000;

async function request(base, method, path, body, limitMs) {
  const response = await fetch(base + path, {
    method,
    signal: AbortSignal.timeout(limitMs),
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch((error) => {
    if (error.name !== "TimeoutError") throw error;
    throw new WebDriverError(`${method} ${path}: no answer from the driver within ${limitMs / 1000} s`);
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const detail = payload.value ? `${payload.value.error}: ${payload.value.message}` : response.statusText;
    throw new WebDriverError(`${method} ${path} failed: ${detail}`);
  }
  return payload.value;
}
