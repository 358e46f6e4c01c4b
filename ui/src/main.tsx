import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router-dom";
import App from "./App";
import { initAuthStore } from "./stores/authStore";
import "../styles/globals.css";

// The sign-in state is restored before the first draw, so a signed-in user never sees the
// sign-in screen flash by.
await initAuthStore();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);
