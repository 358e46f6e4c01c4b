// Test helper: the fixture clip.
/// <reference types="vite/client" />
import clipDataUrl from "./__fixtures__/clip.h264?url&inline";
import { decodeBase64 } from "./base64";

// 12 frames of 160x120 Baseline at 10 fps, a key frame every 5 (frames 0, 5 and 10), parameter
// sets in band before every key frame.
export function readClip(): Uint8Array {
  return decodeBase64(clipDataUrl.slice(clipDataUrl.indexOf(",") + 1));
}
