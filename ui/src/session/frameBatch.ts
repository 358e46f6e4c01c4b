// Splits the bytes of one get_frames answer into its stream messages. Each record is a 4-byte
// little-endian length and that many bytes; the messages are views into the one decoded buffer,
// never copies.

export const RECORD_LENGTH_BYTES = 4;

export interface SplitBatch {
  messages: Uint8Array[];
  // False when the bytes end inside a record or hold a different number of records than the
  // answer said: some messages of the batch are missing.
  complete: boolean;
}

export function splitFrameBatch(bytes: Uint8Array, count: number): SplitBatch {
  const messages: Uint8Array[] = [];
  const end = bytes.length;
  let at = 0;
  while (at < end) {
    if (end - at < RECORD_LENGTH_BYTES) return { messages, complete: false };
    // Unsigned: the top byte is added by a multiplication, out of reach of 32-bit bit operations.
    const length = (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;
    at += RECORD_LENGTH_BYTES;
    if (length > end - at) return { messages, complete: false };
    messages.push(bytes.subarray(at, at + length));
    at += length;
  }
  return { messages, complete: messages.length === count };
}
