// File name of a saved recording: the UTC time to the second, with ":" and "." made safe.
export function recordingFileName(stoppedAt: Date, extension = "mp4"): string {
  const stamp = stoppedAt.toISOString().replace(/[:.]/g, "-").slice(0, 19);
  return `tarnwick-${stamp}.${extension}`;
}
