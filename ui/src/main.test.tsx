import { screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { STORAGE_KEY } from "./stores/authStore";
import { installFakeBridge } from "./test/fakeBridge";
import { eventually } from "./test/ui";

it("draws the list's frame at once for a user signed in before, before the token is restored, then starts signed in", { timeout: 30000 }, async () => {
  // The page stays mounted to the end of this file; keep its list timer from outliving it.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.setItem(STORAGE_KEY, JSON.stringify({ state: { userId: "u", username: "ann", serverUrl: "http://r:1" }, version: 0 }));
  const bridge = installFakeBridge("tok");
  bridge.answer("list_machines", []);
  const release = bridge.credentials.holdGet();

  // The first import compiles the whole page, so give it more tries than usual.
  await import("./main");
  await eventually(() => expect(screen.getByTestId("frame-splash")).toBeInTheDocument(), 4000);
  expect(bridge.credentials.reads).toBe(1);
  expect(screen.getByRole("heading", { name: "Velmora" })).toBeInTheDocument();
  expect(screen.getByTestId("header-username")).toHaveTextContent("ann");
  // Neither screen yet: a signed-in user never sees the sign-in form flash by.
  expect(screen.queryByTestId("login-form")).toBeNull();
  expect(screen.queryByText("My Computers")).toBeNull();

  release();
  await eventually(() => expect(screen.getByText("My Computers")).toBeInTheDocument());
  expect(screen.queryByTestId("frame-splash")).toBeNull();
  expect(screen.queryByTestId("login-form")).toBeNull();

  // The page keeps the engine's own context menu for text fields only.
  const outside = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  screen.getByText("My Computers").dispatchEvent(outside);
  expect(outside.defaultPrevented).toBe(true);
});
