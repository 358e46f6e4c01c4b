// The release chord: Ctrl, Alt and Shift held together, with no other key. No common program
// binds the three modifiers on their own, and unlike Ctrl+Alt (AltGr on many layouts) it cannot
// come up while typing. Let go without another key, it gives the keyboard back to the desktop;
// while it is held, single keys act locally instead of reaching the remote machine.
//
// The remote machine has seen the modifiers go down by the time the chord is complete, so it
// is sent their releases at once, and nothing more until the chord is over.
//
// While the keys stay on the page (the toolbar or one of our dialogs has them), nothing is
// sent; the chord then hands the keyboard back instead. The remote machine only ever sees the
// release of a key it saw go down.

export interface KeyStroke {
  code: string;
  key: string;
  released: boolean;
}

export type ChordAction = "release" | "resume" | "fullscreen" | "toolbar" | "disconnect";

export interface ChordOutcome {
  send: KeyStroke[];
  action: ChordAction | null;
}

export const CHORD_LABEL = "Ctrl+Alt+Shift";

// Keys that act while the chord is held, and their labels for the screen.
export const CHORD_KEYS: ReadonlyArray<{ code: string; label: string; action: ChordAction; does: string }> = [
  { code: "KeyF", label: "F", action: "fullscreen", does: "for full screen" },
  { code: "KeyT", label: "T", action: "toolbar", does: "to show the toolbar" },
  { code: "KeyD", label: "D", action: "disconnect", does: "to disconnect" },
];

const GROUPS: Record<string, string> = {
  ControlLeft: "ctrl",
  ControlRight: "ctrl",
  AltLeft: "alt",
  AltRight: "alt",
  ShiftLeft: "shift",
  ShiftRight: "shift",
};

const NOTHING: ChordOutcome = { send: [], action: null };

export class ReleaseChord {
  // Keys the remote machine holds down: code -> key value of the press.
  private readonly down = new Map<string, string>();
  // Chord modifiers held locally.
  private readonly modifiers = new Set<string>();
  // From the chord's completion until its last modifier is let go.
  private engaged = false;
  // Whether the chord began while the keys stayed on the page.
  private engagedLocally = false;
  private used = false;
  // Keys pressed while engaged, so a held key acts once, not at each repeat.
  private readonly local = new Set<string>();

  // `local`: the keys stay on the page; the remote machine gets none of them.
  handle(stroke: KeyStroke, local = false): ChordOutcome {
    const group = GROUPS[stroke.code];
    if (this.engaged) return this.whileEngaged(stroke, group);
    // Keys the remote holds when the page takes the keyboard are let go there first.
    const lifted = local ? this.releaseRemote() : [];

    if (stroke.released) {
      if (group) this.modifiers.delete(stroke.code);
      // A release whose press the remote never saw (the press went to the desktop, to full
      // screen's Escape or to our own controls) would be a stray key-up there.
      const seen = this.down.delete(stroke.code);
      return { send: seen ? [...lifted, stroke] : lifted, action: null };
    }
    if (!local) this.down.set(stroke.code, stroke.key);
    const sent = local ? lifted : [stroke];
    if (!group) return { send: sent, action: null };
    this.modifiers.add(stroke.code);
    if (!this.complete()) return { send: sent, action: null };
    // The chord is complete: the remote sees this press and then every modifier let go.
    this.engaged = true;
    this.engagedLocally = local;
    this.used = false;
    return { send: [...sent, ...this.liftModifiers()], action: null };
  }

  // Releases for every key the remote holds down; the chord's own state stays.
  releaseRemote(): KeyStroke[] {
    const ups = [...this.down].map(([code, key]) => ({ code, key, released: true }));
    this.down.clear();
    return ups;
  }

  // Releases for every key the remote holds down, and a fresh start (the window lost the
  // keyboard, or the session ends).
  releaseAll(): KeyStroke[] {
    const ups = this.releaseRemote();
    this.modifiers.clear();
    this.local.clear();
    this.engaged = false;
    return ups;
  }

  private whileEngaged(stroke: KeyStroke, group: string | undefined): ChordOutcome {
    if (group) {
      if (stroke.released) this.modifiers.delete(stroke.code);
      else this.modifiers.add(stroke.code);
      if (this.modifiers.size > 0) return NOTHING;
      this.engaged = false;
      this.local.clear();
      if (this.used) return NOTHING;
      return { send: [], action: this.engagedLocally ? "resume" : "release" };
    }
    if (stroke.released) {
      this.local.delete(stroke.code);
      // A key the remote saw go down before the chord still gets its release there.
      if (this.down.delete(stroke.code)) return { send: [stroke], action: null };
      return NOTHING;
    }
    this.used = true;
    if (this.local.has(stroke.code)) return NOTHING;
    this.local.add(stroke.code);
    const hit = CHORD_KEYS.find((k) => k.code === stroke.code);
    return { send: [], action: hit?.action ?? null };
  }

  private complete(): boolean {
    const held = new Set([...this.modifiers].map((code) => GROUPS[code]));
    return held.size === 3;
  }

  private liftModifiers(): KeyStroke[] {
    const ups: KeyStroke[] = [];
    for (const [code, key] of this.down) {
      if (!GROUPS[code]) continue;
      ups.push({ code, key, released: true });
      this.down.delete(code);
    }
    return ups;
  }
}
