// A minimal W3C WebDriver client: just the commands the tests use.
const ELEMENT_KEY = "element-6066-11e4-a52f-4f735466cecf";

export class WebDriverError extends Error {}

export class WebDriverSession {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base, capabilities) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } });
    return new WebDriverSession(base, value.sessionId);
  }

  command(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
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
    return this.command("POST", "/execute/sync", { script, args });
  }

  // `script` receives its arguments and a final `done` callback.
  executeAsync(script, ...args) {
    return this.command("POST", "/execute/async", { script, args });
  }

  async find(css) {
    const value = await this.command("POST", "/element", { using: "css selector", value: css });
    return value[ELEMENT_KEY];
  }

  rect(elementId) {
    return this.command("GET", `/element/${elementId}/rect`);
  }

  setTimeouts(timeouts) {
    return this.command("POST", "/timeouts", timeouts);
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

async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: body === undefined ? {} : { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const payload = await response.json().catch(() => ({}));
  if (!response.ok) {
    const detail = payload.value ? `${payload.value.error}: ${payload.value.message}` : response.statusText;
    throw new WebDriverError(`${method} ${path} failed: ${detail}`);
  }
  return payload.value;
}
