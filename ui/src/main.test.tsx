import { screen } from "@testing-library/react";
import { expect, it, vi } from "vitest";
import { STORAGE_KEY } from "./stores/authStore";
import { installFakeBridge } from "./test/fakeBridge";
import { eventually } from "./test/ui";

it("draws nothing until the sign-in state is restored, then starts signed in", { timeout: 30000 }, async () => {
  // The page stays mounted to the end of this file; keep its list timer from outliving it.
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.setItem(STORAGE_KEY, JSON.stringify({ state: { userId: "u", username: "ann", serverUrl: "http://r:1" }, version: 0 }));
  const bridge = installFakeBridge("tok");
  bridge.answer("list_machines", []);
  const release = bridge.credentials.holdGet();

  // The first import compiles the whole page, so give it more tries than usual.
  const started = import("./main");
  await eventually(() => expect(bridge.credentials.reads).toBe(1), 4000);
  expect(document.getElementById("root")).toBeEmptyDOMElement();

  release();
  await started;
  await eventually(() => expect(screen.getByText("My Computers")).toBeInTheDocument());
  expect(screen.queryByTestId("login-form")).toBeNull();
});
