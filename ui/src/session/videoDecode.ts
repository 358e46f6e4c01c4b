// The H.264 decoder of the session: one chunk per access unit, on a steady synthetic clock;
// decoded pictures go to the picture handler.
//
// The engine's decoder gives up for good on its first error, so a failed decoder (an error
// report, or a decode call that throws) is closed and replaced at once; the new one is fed
// nothing before a key frame. Video never stays dead while messages keep coming.
//
// It also keeps giving pictures of the size it began with, so a key frame whose parameter set
// names another size or profile (the remote screen's resolution changed) gets a new decoder.
import { errorText } from "../lib/errorText";
import { DeltaGate } from "./deltaGate";
import { H264_CODEC, findVideoFormat, sameVideoFormat, type VideoFormat } from "./h264";
import { STATUS, decoderErrorStatus } from "./statusText";

// Thirty chunks a second, whatever the real timing: a chunk's timestamp is its unit's serial
// number in these steps, and its picture carries it back.
const CHUNK_STEP_US = 33333;

export interface VideoEvents {
  // unit: the serial number of the access unit the picture was decoded from.
  picture(picture: VideoFrame, unit: number): void;
  status(text: string): void;
  // A failed decoder was replaced; pictures come again from the next key frame.
  recovered(): void;
}

export class VideoDecode {
  private decoder: VideoDecoder | null = null;
  private supported = false;
  // Once closed, nothing makes a decoder again: a late key frame would leave one running.
  private closed = false;
  // A decoder takes no delta before its first key frame.
  private gate = new DeltaGate();
  // What the current decoder's pictures are, from the last key frame's parameter set.
  private format: VideoFormat | null = null;

  constructor(private readonly events: VideoEvents) {}

  open(): void {
    this.closed = false;
    this.format = null;
    this.supported = typeof VideoDecoder !== "undefined";
    if (!this.supported) {
      this.events.status(STATUS.noWebCodecs);
      return;
    }
    if (this.make()) this.events.status(STATUS.decoderReady);
  }

  // unit: the access unit's serial number, increasing.
  decode(payload: Uint8Array, key: boolean, unit: number): void {
    if (!this.supported || this.closed) return;
    if (key) this.followFormat(payload);
    // One that could not be made, or that the engine closed: a key frame gets a new one.
    if (key && (!this.decoder || this.decoder.state === "closed")) this.make();
    const decoder = this.decoder;
    if (!decoder || decoder.state === "closed" || !this.gate.pass(key)) return;
    try {
      // The chunk takes its own copy of the payload.
      decoder.decode(new EncodedVideoChunk({ type: key ? "key" : "delta", timestamp: unit * CHUNK_STEP_US, data: payload }));
    } catch (err) {
      console.error("Decode error:", err);
      this.recover();
    }
  }

  close(): void {
    this.closed = true;
    this.drop();
  }

  // Pictures of a new size or profile come from a new decoder, made for this key frame.
  private followFormat(keyUnit: Uint8Array): void {
    const format = findVideoFormat(keyUnit);
    if (!format) return;
    if (this.format && !sameVideoFormat(format, this.format)) this.drop();
    this.format = format;
  }

  // Ends the current decoder; the next key frame makes another.
  private drop(): void {
    const decoder = this.decoder;
    this.decoder = null;
    if (decoder && decoder.state !== "closed") decoder.close();
  }

  private make(): VideoDecoder | null {
    const decoder: VideoDecoder = new VideoDecoder({
      // Reports of a decoder that has been replaced are of no interest any more.
      output: (picture) =>
        this.decoder === decoder ? this.events.picture(picture, Math.round(picture.timestamp / CHUNK_STEP_US)) : picture.close(),
      error: (err) => {
        if (this.decoder !== decoder) return;
        console.error("Decoder error:", err);
        this.recover();
      },
    });
    this.decoder = decoder;
    this.gate = new DeltaGate();
    try {
      // No description: the data is an Annex B byte stream with its parameter sets in band.
      decoder.configure({ codec: H264_CODEC, optimizeForLatency: true });
    } catch (err) {
      // Not retried here: the next key frame tries again.
      console.error("Decoder error:", err);
      this.events.status(decoderErrorStatus(errorText(err)));
      this.drop();
      return null;
    }
    return decoder;
  }

  private recover(): void {
    this.drop();
    this.events.recovered();
    this.make();
  }
}
