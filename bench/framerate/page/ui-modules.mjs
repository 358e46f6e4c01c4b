// The UI's own H.264 readers for the bench's page code: its TypeScript modules bundled for the
// page with the esbuild the UI already depends on, so the bench never reads video its own way.
import { createRequire } from "node:module";
import path from "node:path";
import { repoRoot } from "../../../e2e/lib/harness.mjs";

const uiDir = path.join(repoRoot, "ui");

// A script body that defines window[name] with the exports of `entry`, a module's source
// whose imports are resolved from ui/src.
function uiModuleScript(name, entry) {
  const esbuild = createRequire(path.join(uiDir, "package.json"))("esbuild");
  const { outputFiles } = esbuild.buildSync({
    stdin: { contents: entry, resolveDir: path.join(uiDir, "src"), loader: "ts" },
    bundle: true,
    format: "iife",
    globalName: "velmoraModule",
    target: "es2022",
    write: false,
    logLevel: "silent",
  });
  return `${outputFiles[0].text}\nwindow[${JSON.stringify(name)}] = velmoraModule;\nreturn Object.keys(velmoraModule);`;
}

// window.__h264 for the bare page: the codec string and the splitter that cuts a clip into the
// access units the agent would send.
export const h264PageScript = () =>
  uiModuleScript(
    "__h264",
    `export { H264_CODEC } from "./session/h264";
     export { splitAccessUnits } from "./test/annexB";`,
  );

// window.__videoReaders for the live session's hooks: the session's own readers of a video
// message, of a get_frames answer and of the push path's records, and its frame_num tracker.
export const videoReadersScript = () =>
  uiModuleScript(
    "__videoReaders",
    `export { FrameNumTracker } from "./session/frameNumGap";
     export { FeedRecords, feedStamps } from "./session/feedRecords";
     export { splitFrameBatch } from "./session/frameBatch";
     export { MSG_AUDIO, MSG_VIDEO, VIDEO_HEADER, isKeyFrame, videoSendTime } from "./session/messages";`,
  );
