// The base64 decoder as an engine without Uint8Array.fromBase64 loads it, so tests and figures
// hold the fallback to the same cases as the decoder this engine selects.
import { vi } from "vitest";

export async function decodeBase64WithoutNative(): Promise<(text: string) => Uint8Array> {
  const native = Object.getOwnPropertyDescriptor(Uint8Array, "fromBase64");
  vi.resetModules();
  if (native) Reflect.deleteProperty(Uint8Array, "fromBase64");
  try {
    return (await import("../session/base64")).decodeBase64;
  } finally {
    if (native) Object.defineProperty(Uint8Array, "fromBase64", native);
    vi.resetModules();
  }
}
