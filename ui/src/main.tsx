import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router-dom";
import App from "./App";
import { initAuthStore } from "./stores/authStore";
import { suppressContextMenu } from "./lib/contextMenu";
import "../styles/globals.css";

suppressContextMenu();

// Draw at once: the credential storage may take seconds to answer, and the root view shows a
// neutral frame until the sign-in state is back.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <BrowserRouter>
      <App />
    </BrowserRouter>
  </StrictMode>,
);

void initAuthStore();
