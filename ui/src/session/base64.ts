// Decoding of the base64 text of a get_frames answer, which carries a batch of stream messages
// across the bridge where the page pulls them instead of taking the push path. It runs once per
// answer, so it writes straight into one Uint8Array.

type FromBase64 = (text: string) => Uint8Array;

const native: FromBase64 | undefined = (Uint8Array as unknown as { fromBase64?: FromBase64 }).fromBase64;

function viaAtob(text: string): Uint8Array {
  const binary = atob(text);
  const n = binary.length;
  const bytes = new Uint8Array(n);
  for (let i = 0; i < n; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Throws on text that is not valid base64.
export const decodeBase64: FromBase64 = native ? (text) => native.call(Uint8Array, text) : viaAtob;
