// Keeps a gap in the video away from whatever comes after it: once video has been lost, every
// delta is skipped until the next key frame, which decodes on its own. It starts closed, since
// nothing can be decoded before the first key frame either.
export class DeltaGate {
  private open = false;
  // Deltas skipped so far.
  skipped = 0;

  // Video was lost here. Whether the gate was open until now.
  close(): boolean {
    const wasOpen = this.open;
    this.open = false;
    return wasOpen;
  }

  // Whether the video message with this key flag may pass.
  pass(key: boolean): boolean {
    if (key) this.open = true;
    else if (!this.open) this.skipped += 1;
    return this.open;
  }
}
