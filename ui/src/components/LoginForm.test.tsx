import { screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_SERVER_URL, STORAGE_KEY, initAuthStore, useAuthStore } from "../stores/authStore";
import { useMachineStore } from "../stores/machineStore";
import { USER_INFO_REFUSED } from "../lib/serverUrlUserInfo";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { SignInScreen, openApp } from "../test/ui";

const answer = { token: "tok-1", user_id: "u-1", username: "ann" };

let bridge: FakeBridge;

beforeEach(async () => {
  bridge = installFakeBridge();
  bridge.answer("list_machines", []);
  useMachineStore.setState({ machines: [] });
  await initAuthStore();
});

function openSignIn(): SignInScreen {
  return new SignInScreen(openApp());
}

async function showsMachineList() {
  expect(await screen.findByText("My Computers")).toBeInTheDocument();
}

describe("signing in", () => {
  it("sends the values as typed and lands on the machine list", async () => {
    bridge.answer("login", answer);
    const signIn = openSignIn();
    expect(signIn.serverUrl.value).toBe(DEFAULT_SERVER_URL);

    await signIn.fillIn({ username: " Ann ", password: "p w " });
    await signIn.clickSubmit();

    await showsMachineList();
    expect(bridge.callsOf("login")).toEqual([{ serverUrl: DEFAULT_SERVER_URL, username: " Ann ", password: "p w " }]);
    expect(useAuthStore.getState()).toMatchObject({ token: "tok-1", userId: "u-1", username: "ann" });
    expect(screen.getByTestId("header-username")).toHaveTextContent("ann");
  });

  it("submits with the Enter key", async () => {
    bridge.answer("login", answer);
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.pressEnterInPassword();
    await showsMachineList();
    expect(bridge.commands().filter((c) => c === "login")).toHaveLength(1);
  });

  it("shows a rejection, keeps the values and hides the box at the next submission", async () => {
    bridge.failOnce("login", "Login failed");
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    await waitFor(() => expect(signIn.error).toBe("Login failed"));
    expect([signIn.username.value, signIn.password.value]).toEqual(["ann", "pw"]);

    // Typing does not clear it; only a submission or a mode switch does.
    await signIn.fillIn({ password: "2" });
    expect(signIn.error).toBe("Login failed");

    const retry = bridge.hold("login");
    await signIn.clickSubmit();
    expect(signIn.error).toBeNull();
    retry.resolve(answer);
    await showsMachineList();
  });

  const rejections = [
    {
      label: "a connection failure",
      reason: "Connection failed: connection refused",
      shown: "Can't reach the server. Check the server URL and your network.",
      detail: "Connection failed: connection refused",
    },
    {
      label: "a time-out",
      reason: "Connection failed: error sending request for url (http://localhost:8080/api/auth/login): connection timed out",
      shown: "The server did not answer in time.",
      detail: "Connection failed: error sending request for url (http://localhost:8080/api/auth/login): connection timed out",
    },
    { label: "the server's own text", reason: "Invalid username or password", shown: "Invalid username or password", detail: null },
    { label: "an Error", reason: new Error("Invalid credentials"), shown: "Invalid credentials", detail: null },
    { label: "another value", reason: 42, shown: "42", detail: null },
    {
      label: "a server that is not a relay",
      reason: "Login failed (HTTP 501, not a relay's answer)",
      shown: "Login failed",
      detail: "http://localhost:8080/api/auth/login did not answer as a Velmora relay (HTTP 501). Check the server URL.",
    },
    {
      label: "an address that leads elsewhere on the relay",
      reason: "Not found (server answered HTTP 404)",
      shown: "Not found",
      detail:
        "Nothing was found at http://localhost:8080/api/auth/login (HTTP 404). The viewer adds /api/auth/... to the server URL itself; check that the URL is only the server's address.",
    },
  ];

  it.each(rejections)("shows $label as a sentence, the technical text below it", async ({ reason, shown, detail }) => {
    bridge.fail("login", reason);
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();
    await waitFor(() => expect(signIn.error).toBe(shown));
    expect(signIn.errorDetail).toBe(detail);
  });

  const badUrls = [
    { typed: "", shown: "The server URL must start with http:// or https://." },
    { typed: "ftp://relay.test", shown: "The server URL must start with http:// or https://." },
    { typed: "http://", shown: "The server URL needs the server's address after http:// or https://." },
  ];

  it.each(badUrls)("refuses the server URL $typed in the form and sends nothing", async ({ typed, shown }) => {
    const signIn = openSignIn();
    await signIn.typeServerUrl(typed);
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    expect(signIn.error).toBe(shown);
    expect(bridge.calls).toEqual([]);
    expect(signIn.submitButton).toHaveTextContent("Sign In");
    expect(signIn.serverUrl.value).toBe(typed);
  });

  it("takes an address without a scheme as https and says so under the field", async () => {
    bridge.fail("login", "Invalid username or password");
    const signIn = openSignIn();
    await signIn.typeServerUrl("relay.test:8080");
    expect(screen.getByTestId("server-url-note")).toHaveTextContent("No scheme given: https://relay.test:8080 will be used.");
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();
    await waitFor(() => expect(signIn.error).toBe("Invalid username or password"));
    expect(bridge.callsOf("login")[0]).toMatchObject({ serverUrl: "https://relay.test:8080" });
    expect(signIn.serverUrl.value).toBe("https://relay.test:8080");
    expect(screen.getByTestId("server-url-note")).toHaveTextContent("Taken as https, since no scheme was given.");
    await signIn.typeServerUrl("http://relay.test:8080");
    expect(screen.queryByTestId("server-url-note")).toBeNull();
  });

  it("sends and keeps the server URL without spaces and trailing slashes", async () => {
    bridge.answer("login", answer);
    const signIn = openSignIn();
    await signIn.typeServerUrl("  https://relay.test:9443// ");
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    await showsMachineList();
    expect(bridge.callsOf("login")[0].serverUrl).toBe("https://relay.test:9443");
    expect(useAuthStore.getState().serverUrl).toBe("https://relay.test:9443");
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!).state.serverUrl).toBe("https://relay.test:9443");
  });

  it('reads "Please wait..." and sends nothing more while a request runs', async () => {
    const pending = bridge.hold("login");
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    expect(signIn.submitButton).toHaveTextContent("Please wait...");
    expect(signIn.submitButton).toBeDisabled();
    await signIn.clickSubmit();
    await signIn.pressEnterInPassword();
    expect(bridge.callsOf("login")).toHaveLength(1);

    pending.reject("Login failed");
    await waitFor(() => expect(signIn.submitButton).toHaveTextContent("Sign In"));
    expect(signIn.submitButton).toBeEnabled();
  });
});

describe("cancelling a request that does not answer", () => {
  it("offers Cancel only while waiting, and gives the form back at once", async () => {
    const pending = bridge.hold("login");
    const signIn = openSignIn();
    expect(signIn.cancelButton).toBeNull();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();
    expect(signIn.switchModeButton).toBeDisabled();

    await signIn.cancel();

    expect(signIn.cancelButton).toBeNull();
    expect(signIn.submitButton).toHaveTextContent("Sign In");
    expect(signIn.submitButton).toBeEnabled();
    expect(signIn.switchModeButton).toBeEnabled();
    expect(signIn.error).toBeNull();
    expect([signIn.username.value, signIn.password.value]).toEqual(["ann", "pw"]);

    // A late answer of the cancelled call changes nothing, a success no more than a failure.
    pending.resolve(answer);
    await signIn.switchMode();
    expect(signIn.inCreateMode).toBe(true);
    expect(useAuthStore.getState().token).toBeNull();
    expect(signIn.isShown).toBe(true);
  });

  it("ignores the cancelled call's late failure and lets a new attempt through", async () => {
    const first = bridge.hold("login");
    const second = bridge.hold("login");
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();
    await signIn.cancel();

    await signIn.clickSubmit();
    expect(bridge.callsOf("login")).toHaveLength(2);
    first.reject("Connection failed: too late");
    await first.made;
    expect(signIn.error).toBeNull();
    expect(signIn.submitButton).toHaveTextContent("Please wait...");

    second.resolve(answer);
    await showsMachineList();
  });

  it("cancels an account creation before its sign-in is tried", async () => {
    const register = bridge.hold("register");
    const signIn = openSignIn();
    await signIn.switchMode();
    await signIn.fillIn({ username: "ann", email: "ann@example.com", password: "pw" });
    await signIn.clickSubmit();
    await signIn.cancel();

    register.resolve(null);
    await register.made;
    await signIn.fillIn({ password: "x" });
    expect(signIn.inCreateMode).toBe(true);
    expect(bridge.callsOf("login")).toEqual([]);
  });
});

describe("creating an account", () => {
  async function fillCreateForm(signIn: SignInScreen) {
    await signIn.switchMode();
    await signIn.fillIn({ username: "ann", email: "ann@example.com", password: "pw" });
  }

  it("registers, then signs in within one submission, already in sign-in mode meanwhile", async () => {
    const register = bridge.hold("register");
    const login = bridge.hold("login");
    const signIn = openSignIn();
    await fillCreateForm(signIn);
    expect(signIn.submitButton).toHaveTextContent("Create Account");

    await signIn.clickSubmit();
    expect(await register.made).toEqual({
      serverUrl: DEFAULT_SERVER_URL,
      username: "ann",
      email: "ann@example.com",
      password: "pw",
    });
    expect(signIn.inCreateMode).toBe(true);

    register.resolve(null);
    expect(await login.made).toEqual({ serverUrl: DEFAULT_SERVER_URL, username: "ann", password: "pw" });
    expect(await screen.findByText("Sign in to continue")).toBeInTheDocument();
    expect(signIn.submitButton).toHaveTextContent("Please wait...");

    login.resolve(answer);
    await showsMachineList();
    expect(bridge.commands().filter((c) => c !== "list_machines")).toEqual(["register", "login"]);
  });

  it("stays in create mode with the values kept when registration is refused", async () => {
    bridge.fail("register", "Username already exists");
    const signIn = openSignIn();
    await fillCreateForm(signIn);
    await signIn.clickSubmit();

    await waitFor(() => expect(signIn.error).toBe("Username already exists"));
    expect(signIn.inCreateMode).toBe(true);
    expect([signIn.username.value, signIn.email.value, signIn.password.value]).toEqual(["ann", "ann@example.com", "pw"]);
    expect(bridge.callsOf("login")).toEqual([]);
    expect(signIn.submitButton).toHaveTextContent("Create Account");
  });

  it("shows the sign-in error in sign-in mode when registration worked", async () => {
    bridge.answer("register", null).fail("login", "Login failed");
    const signIn = openSignIn();
    await fillCreateForm(signIn);
    await signIn.clickSubmit();

    await waitFor(() => expect(signIn.error).toBe("Login failed"));
    expect(signIn.inCreateMode).toBe(false);
    expect(screen.queryByLabelText("Email")).toBeNull();
  });

  it("switching modes hides the error and keeps what was typed", async () => {
    bridge.fail("register", "Registration failed");
    const signIn = openSignIn();
    await fillCreateForm(signIn);
    await signIn.clickSubmit();
    await waitFor(() => expect(signIn.error).toBe("Registration failed"));

    await signIn.switchMode();
    expect(signIn.error).toBeNull();
    expect(screen.getByText("Don't have an account?")).toBeInTheDocument();
    expect([signIn.username.value, signIn.password.value]).toEqual(["ann", "pw"]);

    await signIn.switchMode();
    expect(screen.getByText("Already have an account?")).toBeInTheDocument();
    expect(signIn.email.value).toBe("ann@example.com");
  });
});

describe("the engine's form checks", () => {
  const incomplete = [
    { label: "empty username", create: false, values: { password: "pw" } },
    { label: "empty password", create: false, values: { username: "ann" } },
    { label: "empty e-mail", create: true, values: { username: "ann", password: "pw" } },
    { label: "malformed e-mail", create: true, values: { username: "ann", email: "ann-at-example", password: "pw" } },
  ];

  it.each(incomplete)("$label sends nothing", async ({ create, values }) => {
    bridge.answer("login", answer).answer("register", null);
    const signIn = openSignIn();
    if (create) await signIn.switchMode();
    await signIn.fillIn(values);

    await signIn.clickSubmit();
    await signIn.pressEnterInPassword();

    expect(bridge.calls).toEqual([]);
    expect(signIn.submitButton).toBeEnabled();
  });
});

describe("the form's own controls", () => {
  it("shows and hides the password without submitting", async () => {
    const signIn = openSignIn();
    await signIn.fillIn({ username: "ann", password: "pw" });
    expect(signIn.password.type).toBe("password");

    await signIn.togglePassword();
    expect(signIn.password.type).toBe("text");
    expect(screen.getByLabelText("Hide password")).toBeInTheDocument();
    await signIn.togglePassword();
    expect(signIn.password.type).toBe("password");

    expect(bridge.calls).toEqual([]);
  });

  it("stores the server URL at every keystroke, for the next start too", async () => {
    const signIn = openSignIn();
    await signIn.typeServerUrl("http://relay:9");

    const stored = () => JSON.parse(localStorage.getItem(STORAGE_KEY)!).state.serverUrl;
    expect(stored()).toBe("http://relay:9");
    await signIn.fillIn({ username: "x" });
    expect(stored()).toBe("http://relay:9");
  });

  it("signs in against the URL typed last", async () => {
    bridge.answer("login", answer);
    const signIn = openSignIn();
    await signIn.typeServerUrl("https://relay.test");
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();
    await showsMachineList();
    expect(bridge.callsOf("login")[0].serverUrl).toBe("https://relay.test");
    expect(bridge.callsOf("list_machines")[0]).toEqual({ serverUrl: "https://relay.test", token: "tok-1" });
  });
});

describe("a user name or password in the server URL", () => {
  it("is refused with a sentence, sends nothing and never reaches the stored record", async () => {
    const signIn = openSignIn();
    await signIn.typeServerUrl("http://alice:S3cretPw0rd@relay.test:8080");
    await signIn.fillIn({ username: "ann", password: "pw" });
    await signIn.clickSubmit();

    expect(signIn.error).toBe(USER_INFO_REFUSED);
    expect(bridge.calls).toEqual([]);
    expect(signIn.serverUrl.value).toBe("http://alice:S3cretPw0rd@relay.test:8080");
    expect(localStorage.getItem(STORAGE_KEY)).not.toMatch(/alice|S3cretPw0rd/);
    expect(JSON.parse(localStorage.getItem(STORAGE_KEY)!).state.serverUrl).toBe("http://relay.test:8080");
  });
});
