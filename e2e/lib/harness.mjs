// What the end-to-end tests use, by job: each module below holds one. Tests may import from here
// or from the module itself.
export { sleep, waitFor } from "./waiting.mjs";
export { Process, artifactsDir, devserverBinary, freePort, repoRoot, viewerBinary } from "./processes.mjs";
export { makeHome, readLog } from "./home.mjs";
export { DEMO_ACCOUNT, agentView, apiToken, serverApi, setFaults, startDevserver } from "./devserver.mjs";
export { Viewer } from "./viewer.mjs";
export { PlainViewer } from "./plain_viewer.mjs";
export { requestClose, setKeyboardLayout, windowShown, windowTitles, xdotool } from "./x11.mjs";
export { startWindowManager, underWindowManager } from "./window_manager.mjs";
