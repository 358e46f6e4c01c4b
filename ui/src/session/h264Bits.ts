// Bit-level reading of H.264 syntax: fixed-width and Exp-Golomb fields over the payload of a
// NAL unit once its emulation-prevention bytes are gone.

export class BitReader {
  private pos = 0;

  private end: number;

  constructor(private bytes: Uint8Array) {
    this.end = bytes.length * 8;
  }

  // Reads the first `length` bytes of other bytes from their start; lets a hot caller keep one
  // reader and one buffer.
  reset(bytes: Uint8Array, length = bytes.length): this {
    this.bytes = bytes;
    this.end = Math.min(length, bytes.length) * 8;
    this.pos = 0;
    return this;
  }

  bit(): number {
    if (this.pos >= this.end) throw new RangeError("truncated H.264 unit");
    const b = (this.bytes[this.pos >> 3] >> (7 - (this.pos & 7))) & 1;
    this.pos++;
    return b;
  }

  bits(n: number): number {
    let v = 0;
    for (let i = 0; i < n; i++) v = v * 2 + this.bit();
    return v;
  }

  ue(): number {
    let zeros = 0;
    while (this.bit() === 0) {
      if (++zeros > 31) throw new RangeError("malformed H.264 unit");
    }
    return 2 ** zeros - 1 + this.bits(zeros);
  }

  se(): number {
    const k = this.ue();
    return k % 2 === 1 ? (k + 1) / 2 : -k / 2;
  }
}

// Copies `nal` (from `from` up to `to`) into `out` without the emulation-prevention byte of
// every 00 00 03 sequence, as far as `out` reaches; returns how many bytes were written.
export function rbspInto(nal: Uint8Array, out: Uint8Array, from = 0, to = nal.length): number {
  let n = 0;
  let zeros = 0;
  for (let i = from; i < to && n < out.length; i++) {
    const b = nal[i];
    if (zeros >= 2 && b === 3) {
      zeros = 0;
      continue;
    }
    zeros = b === 0 ? zeros + 1 : 0;
    out[n++] = b;
  }
  return n;
}

// The whole unit without its emulation-prevention bytes.
export function rbsp(nal: Uint8Array): Uint8Array {
  const out = new Uint8Array(nal.length);
  return out.subarray(0, rbspInto(nal, out));
}
