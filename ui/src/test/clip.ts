// Test helper: the fixture clips.
/// <reference types="vite/client" />
import clipDataUrl from "./fixtures/clip.h264?url&inline";
import x264DataUrl from "./fixtures/x264-refs.h264?url&inline";
import { decodeBase64 } from "../session/base64";

const bytes = (dataUrl: string) => decodeBase64(dataUrl.slice(dataUrl.indexOf(",") + 1));

// 12 frames of 160x120 Baseline at 10 fps, a key frame every 5 (frames 0, 5 and 10), parameter
// sets in band before every key frame.
export function readClip(): Uint8Array {
  return bytes(clipDataUrl);
}

// 40 frames of 64x48 Main from libx264: one key frame, 3 reference frames, 2 B-frames with
// B-references (b-pyramid), 4-bit frame_num, so it wraps twice.
export function readX264Clip(): Uint8Array {
  return bytes(x264DataUrl);
}
