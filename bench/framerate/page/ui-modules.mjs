// The UI's own H.264 helpers (codec string, access-unit splitter) for the bare page: its
// TypeScript module bundled for the page with the esbuild the UI already depends on.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot } from "../../../e2e/lib/harness.mjs";

const uiDir = path.join(repoRoot, "ui");

// A script body that defines window.__h264 with the module's exports.
export function h264PageScript() {
  const esbuild = createRequire(path.join(uiDir, "package.json"))("esbuild");
  const { outputFiles } = esbuild.buildSync({
    entryPoints: [path.join(uiDir, "src", "session", "h264.ts")],
    bundle: true,
    format: "iife",
    globalName: "velmoraH264",
    target: "es2022",
    write: false,
    logLevel: "silent",
  });
  return `${outputFiles[0].text}\nwindow.__h264 = velmoraH264;\nreturn Object.keys(velmoraH264);`;
}

