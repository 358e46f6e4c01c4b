// Reads the key events the development agent logged (its view's key_events count and
// recent_keys, the newest last).

// The events in `now` that came after `mark` (an earlier view), each as the values of `fields`.
export function keysSince(now, mark, fields = ["key", "released"]) {
  const count = now.key_events - mark.key_events;
  return count > 0 ? now.recent_keys.slice(-count).map((event) => fields.map((field) => event[field])) : [];
}

// A held key's repeats counted once.
export const withoutRepeats = (keys) => keys.filter((key, i) => i === 0 || key.some((value, j) => value !== keys[i - 1][j]));
