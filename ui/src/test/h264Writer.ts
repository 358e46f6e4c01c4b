// Test helper: H.264 syntax written bit by bit into NAL units, and access units no encoder would
// make, up to the size of the largest stream message.

// Writes H.264 syntax into a NAL unit with a start code and emulation prevention.
export class UnitWriter {
  private readonly bitsOut: number[] = [];

  u(n: number, v: number): this {
    for (let i = n - 1; i >= 0; i--) this.bitsOut.push(Math.floor(v / 2 ** i) % 2);
    return this;
  }

  ue(v: number): this {
    const len = Math.floor(Math.log2(v + 1));
    return this.u(len, 0).u(len + 1, v + 1);
  }

  se(v: number): this {
    return this.ue(v > 0 ? 2 * v - 1 : -2 * v);
  }

  unit(header: number): Uint8Array {
    const bits = [...this.bitsOut, 1];
    while (bits.length % 8) bits.push(0);
    const out = [0, 0, 0, 1, header];
    let zeros = 0;
    for (let i = 0; i < bits.length; i += 8) {
      const b = bits.slice(i, i + 8).reduce((a, bit) => a * 2 + bit, 0);
      if (zeros >= 2 && b <= 3) {
        out.push(3);
        zeros = 0;
      }
      zeros = b === 0 ? zeros + 1 : 0;
      out.push(b);
    }
    return Uint8Array.from(out);
  }
}

export const concat = (...parts: Uint8Array[]) => {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
};

// Baseline, 4-bit frame_num, 16x16; frames only unless `fields`.
const sps = ({ gapsAllowed = false, fields = false } = {}) => {
  const w = new UnitWriter().u(8, fields ? 77 : 66).u(8, 0).u(8, 30).ue(0).ue(0).ue(2).ue(1).u(1, gapsAllowed ? 1 : 0).ue(0).ue(0);
  if (fields) w.u(1, 0).u(1, 0);
  else w.u(1, 1);
  return w.u(1, 1).u(1, 0).u(1, 0).unit(0x67);
};
const pps = (ppsId = 0, spsId = 0) => new UnitWriter().ue(ppsId).ue(spsId).u(1, 0).u(1, 0).ue(0).unit(0x68);
const slice = (idr: boolean, ref: boolean, frameNum: number, ppsId = 0) =>
  new UnitWriter()
    .ue(0)
    .ue(idr ? 7 : 5)
    .ue(ppsId)
    .u(4, frameNum)
    .u(8, 0)
    .unit((ref ? 0x60 : 0) | (idr ? 5 : 1));

// A coded picture for frame_num rules: "I0" an IDR with its parameter sets, "P3" a reference
// picture with frame_num 3, "b3" a non-reference one.
export function codedPicture(code: string, opts: { gapsAllowed?: boolean; fields?: boolean; ppsId?: number } = {}): Uint8Array {
  const frameNum = Number(code.slice(1));
  if (code[0] === "I") return concat(sps(opts), pps(), slice(true, true, 0));
  return slice(false, code[0] === "P", frameNum, opts.ppsId);
}

// The largest message the backend passes on.
export const MESSAGE_CAP = 16 * 1024 * 1024;

// `head` once, then `fill` over and over (cut at the end) up to `size` bytes.
function filled(size: number, head: Uint8Array, fill: Uint8Array): Uint8Array {
  const out = new Uint8Array(size);
  out.set(head.subarray(0, size));
  if (head.length >= size) return out;
  out.set(fill.subarray(0, size - head.length), head.length);
  // Doubling the repeated part keeps this fast for a one-byte fill.
  for (let done = fill.length; head.length + done < size; done *= 2) out.copyWithin(head.length + done, head.length, head.length + done);
  return out;
}

const byte = (b: number) => Uint8Array.of(b);
const NONE = new Uint8Array(0);

// Baseline SPS, 16x16, frame_num of 4 bits.
const smallSps = () => new UnitWriter().u(8, 66).u(8, 0xc0).u(8, 30).ue(0).ue(0).ue(2).ue(1).u(1, 0).ue(0).ue(0).u(1, 1).u(1, 1).u(1, 0).unit(0x67);
const smallPps = () => new UnitWriter().ue(0).ue(0).u(1, 0).u(1, 0).ue(0).unit(0x68);
const sliceAtEnd = (size: number, head: Uint8Array, fill: Uint8Array) => {
  const slice = new UnitWriter().ue(0).ue(7).ue(0).u(4, 0).unit(0x65);
  return concat(filled(size - slice.length, head, fill), slice);
};

// An SPS whose picture-order cycle claims 2^30 entries, each then one bit of the fill.
const endlessCycleSps = () =>
  new UnitWriter().u(8, 66).u(8, 0).u(8, 30).ue(0).ue(0).ue(1).u(1, 0).se(0).se(0).ue(2 ** 30).unit(0x67);

// A High SPS with all twelve scaling lists at their longest (deltas that never end a list).
function scalingListsSps(): Uint8Array {
  const w = new UnitWriter().u(8, 244).u(8, 0).u(8, 30).ue(0).ue(3).u(1, 0).ue(0).ue(0).u(1, 0).u(1, 1);
  for (let list = 0; list < 12; list++) {
    w.u(1, 1);
    for (let j = 0; j < (list < 6 ? 16 : 64); j++) w.se(j % 2 ? -127 : 127);
  }
  return w.ue(0).ue(2).ue(1).u(1, 0).ue(0).ue(0).u(1, 1).u(1, 1).u(1, 0).unit(0x67);
}

let seed = 0x2545f491;
export function randomBytes(size: number): Uint8Array {
  const out = new Uint8Array(size);
  for (let i = 0; i < size; i++) {
    seed ^= seed << 13;
    seed ^= seed >>> 17;
    seed ^= seed << 5;
    out[i] = seed & 0xff;
  }
  return out;
}

// Access units made to cost a reader time, each `size` bytes.
export const HOSTILE_UNITS: { name: string; make(size: number): Uint8Array }[] = [
  { name: "parameter set after parameter set", make: (size) => filled(size, NONE, concat(smallSps(), smallPps())) },
  { name: "sequence parameter sets, then a slice", make: (size) => sliceAtEnd(size, NONE, smallSps()) },
  { name: "picture parameter sets, then a slice", make: (size) => sliceAtEnd(size, smallSps(), smallPps()) },
  { name: "an SPS whose picture-order cycle never ends", make: (size) => filled(size, endlessCycleSps(), byte(0xff)) },
  { name: "an SPS with every scaling list at its longest", make: (size) => filled(size, scalingListsSps(), byte(0xff)) },
  { name: "empty units, start code after start code", make: (size) => filled(size, NONE, Uint8Array.of(0, 0, 1)) },
  { name: "no start code at all", make: (size) => new Uint8Array(size) },
  { name: "one SEI filling the unit before its slice", make: (size) => sliceAtEnd(size, Uint8Array.of(0, 0, 1, 6), byte(0xff)) },
  { name: "a slice header of zeros", make: (size) => filled(size, Uint8Array.of(0, 0, 1, 0x41), byte(0)) },
  { name: "random bytes", make: (size) => randomBytes(size) },
];
