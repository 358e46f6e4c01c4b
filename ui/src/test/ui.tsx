// Test helpers that read as what a user does on the screens.
import { act, render, screen, within } from "@testing-library/react";
import userEvent, { type UserEvent } from "@testing-library/user-event";
import type { ReactNode } from "react";
import { MemoryRouter, useLocation } from "react-router-dom";
import App from "../App";

/**
 * Retries `check` until it passes, letting pending work and redraws run in between. Unlike
 * waitFor it does not poll with setInterval, so it works while a test fakes the interval timer
 * (and never moves the fake clock). Bounded by count.
 */
export async function eventually(check: () => void, tries = 400): Promise<void> {
  for (let attempt = 0; ; attempt++) {
    try {
      check();
      return;
    } catch (err) {
      if (attempt >= tries) throw err;
    }
    await act(() => new Promise<void>((resolve) => setTimeout(resolve, 5)));
  }
}

/** Shows the router's current address (path and query) for assertions. */
export function AddressBar() {
  const { pathname, search } = useLocation();
  return <output data-testid="address">{pathname + search}</output>;
}

export function currentAddress(): string {
  return screen.getByTestId("address").textContent ?? "";
}

/** Renders `ui` inside a router that starts at `path`, with an address bar beside it. */
export function renderAt(path: string, ui: ReactNode): UserEvent {
  const user = userEvent.setup();
  render(
    <MemoryRouter initialEntries={[path]}>
      {ui}
      <AddressBar />
    </MemoryRouter>,
  );
  return user;
}

/** The whole page at `path`, after the sign-in state has been restored. */
export function openApp(path = "/"): UserEvent {
  return renderAt(path, <App />);
}

export class SignInScreen {
  constructor(private readonly user: UserEvent) {}

  get serverUrl(): HTMLInputElement {
    return screen.getByLabelText("Server URL");
  }
  get username(): HTMLInputElement {
    return screen.getByLabelText("Username");
  }
  get email(): HTMLInputElement {
    return screen.getByLabelText("Email");
  }
  get password(): HTMLInputElement {
    return screen.getByLabelText("Password");
  }
  get submitButton(): HTMLButtonElement {
    return screen.getByTestId("login-submit");
  }
  /** The error box's sentence, or null while it is hidden. */
  get error(): string | null {
    return screen.queryByTestId("login-error-summary")?.textContent ?? null;
  }
  /** The technical text under the sentence, or null when there is none. */
  get errorDetail(): string | null {
    return screen.queryByTestId("login-error-detail")?.textContent ?? null;
  }
  get cancelButton(): HTMLButtonElement | null {
    return screen.queryByTestId("login-cancel");
  }
  get switchModeButton(): HTMLButtonElement {
    return screen.getByTestId("login-switch-mode");
  }
  get isShown(): boolean {
    return screen.queryByTestId("login-form") !== null;
  }
  get inCreateMode(): boolean {
    return screen.queryByText("Create your account") !== null;
  }

  async typeServerUrl(text: string) {
    await this.user.clear(this.serverUrl);
    if (text) await this.user.type(this.serverUrl, text);
  }

  async fillIn(values: { username?: string; email?: string; password?: string }) {
    if (values.username !== undefined) await this.user.type(this.username, values.username);
    if (values.email !== undefined) await this.user.type(this.email, values.email);
    if (values.password !== undefined) await this.user.type(this.password, values.password);
  }

  async clickSubmit() {
    await this.user.click(this.submitButton);
  }

  async pressEnterInPassword() {
    await this.user.type(this.password, "{Enter}");
  }

  async switchMode() {
    await this.user.click(this.switchModeButton);
  }

  async cancel() {
    await this.user.click(screen.getByTestId("login-cancel"));
  }

  async togglePassword() {
    await this.user.click(screen.getByTestId("toggle-password"));
  }
}

export class MachineListScreen {
  constructor(private readonly user: UserEvent) {}

  rows(): HTMLElement[] {
    return screen.queryAllByTestId("machine-row");
  }
  /** Each row's status dot colour and label, as "name:lit|grey:label". */
  stateSummary(): string[] {
    return this.rows().map((row) => {
      const dot = within(row).getByTestId("status-dot");
      const lit = dot.classList.contains("bg-emerald-400") ? "lit" : "grey";
      return `${within(row).getByTestId("machine-name").textContent}:${lit}:${within(row).getByTestId("machine-state").textContent}`;
    });
  }
  /** The offline banner's sentence, or null while the list is fresh. */
  banner(): string | null {
    return screen.queryByTestId("offline-banner-summary")?.textContent ?? null;
  }
  /** The sentence of the notice about the last click, or null. */
  notice(): string | null {
    return screen.queryByTestId("list-notice-box-summary")?.textContent ?? null;
  }
  showsNoMatch(): boolean {
    return screen.queryByText("No machines match") !== null;
  }
  searchBox(): HTMLInputElement {
    return screen.getByPlaceholderText("Search machines...");
  }
  /** Each row as "name:online|offline", top to bottom. */
  rowSummary(): string[] {
    return this.rows().map(
      (row) =>
        `${within(row).getByTestId("machine-name").textContent}:${row.dataset.online === "true" ? "online" : "offline"}`,
    );
  }
  detailOf(name: string): string {
    return within(this.row(name)).getByTestId("machine-detail").textContent ?? "";
  }
  row(name: string): HTMLElement {
    const row = this.rows().find((r) => within(r).getByTestId("machine-name").textContent === name);
    if (!row) throw new Error(`no row for ${name}`);
    return row;
  }
  countLine(): string {
    return screen.getByTestId("online-count").textContent ?? "";
  }
  get refreshButton(): HTMLButtonElement {
    return screen.getByRole("button", { name: "Refresh" });
  }
  isSpinning(): boolean {
    return this.refreshButton.querySelector("svg")?.classList.contains("animate-spin") ?? false;
  }
  showsEmptyNotice(): boolean {
    return screen.queryByText("No machines yet") !== null;
  }
  showsPanel(): boolean {
    return screen.queryByTestId("machine-panel") !== null;
  }

  async search(text: string) {
    const box = this.searchBox();
    await this.user.clear(box);
    if (text) await this.user.type(box, text);
  }
  async pressEscapeInSearch() {
    await this.user.type(this.searchBox(), "{Escape}");
  }
  async clearSearch() {
    await this.user.click(screen.getByText("Clear search"));
  }
  async clickRefresh() {
    await this.user.click(this.refreshButton);
  }
  async clickMachine(name: string) {
    await this.user.click(this.row(name));
  }
  async signOut() {
    await this.user.click(screen.getByRole("button", { name: "Sign out" }));
  }
}
