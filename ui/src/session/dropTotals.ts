// The backend counts dropped messages per stream; the screen shows them over all its streams.
export interface DropCounts {
  video: number;
  audio: number;
}

export class DropTotals {
  private earlier: DropCounts = { video: 0, audio: 0 };
  private current: DropCounts = { video: 0, audio: 0 };

  // A new stream counts from zero.
  newStream(): void {
    this.earlier = { video: this.earlier.video + this.current.video, audio: this.earlier.audio + this.current.audio };
    this.current = { video: 0, audio: 0 };
  }

  // The current stream's totals; the screen's totals when they changed, else null.
  update(video: number, audio: number): DropCounts | null {
    if (video === this.current.video && audio === this.current.audio) return null;
    this.current = { video, audio };
    return { video: this.earlier.video + video, audio: this.earlier.audio + audio };
  }
}
