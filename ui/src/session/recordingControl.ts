// Starting and stopping a recording of the session. The access units since the last key frame
// are kept, so a recording starts at once with a picture that decodes on its own; stopping
// saves the file. The file is made in a worker where the engine has them (workerRecorder).
import { saveFile } from "./download";
import type { AudioCodec } from "mediabunny";
import { GopBuffer, RECORDING_TYPE, type AccessUnit, type Recording } from "./recorder";
import { recordingAudioCodec } from "./recordingAudio";
import { recordingFileName } from "./recordingName";
import { makeRecording } from "./workerRecorder";
import { errorText } from "../lib/errorText";

// What the user is told when a recording fails or moves on to a new file, with the details.
export type RecordingNotice = (text: string, detail: string) => void;

export class RecordingControl {
  private readonly gop = new GopBuffer();
  private recorder: Recording | null = null;
  // The session has had sound: recordings get a sound track, encoded with audioCodec.
  private sawAudio = false;
  private audioCodec: AudioCodec | null = null;

  constructor(
    private readonly onChange: (active: boolean) => void,
    private readonly onNotice: RecordingNotice = () => {},
  ) {}

  get active(): boolean {
    return this.recorder !== null;
  }

  // Every video access unit, as it arrives.
  add(unit: AccessUnit): void {
    this.gop.push(unit);
    if (this.recorder?.changesParameters(unit)) this.nextFile(unit);
    else this.recorder?.add(unit);
  }

  // Every audio message, as it arrives, muted or not; gap: sound was lost before it.
  addAudio(message: Uint8Array, at: number, gap: boolean): void {
    this.sawAudio = true;
    this.recorder?.addAudio(message, at, gap);
  }

  // The remote picture changed size or profile: one MP4 track keeps one description, and a
  // file whose pictures change size midway plays wrongly in many players, so the file so far is
  // saved and the recording goes on in a new one from this key frame.
  private nextFile(unit: AccessUnit): void {
    const done = this.recorder!;
    const next = makeRecording(this.audioCodec);
    next.add(unit);
    this.recorder = next;
    void this.save(done).then((name) => {
      if (name) this.onNotice("The remote screen changed size: the recording goes on in a new file", `Saved so far as ${name}`);
    });
    next.settled().catch((err) => {
      console.error("Recording error:", err);
      this.onNotice("The recording could not go on", errorText(err));
      if (this.recorder === next) {
        this.recorder = null;
        this.onChange(false);
      }
      next.cancel().catch(() => {});
    });
  }

  async start(): Promise<void> {
    if (this.recorder) return;
    let recorder: Recording | null = null;
    try {
      this.audioCodec = this.sawAudio ? await recordingAudioCodec() : null;
      if (this.recorder) return;
      recorder = makeRecording(this.audioCodec);
      for (const unit of this.gop.snapshot()) recorder.add(unit);
      // Units that arrive while the file is being set up are fed as well.
      this.recorder = recorder;
      await recorder.settled();
    } catch (err) {
      console.error("Recording error:", err);
      this.onNotice("The recording could not start", errorText(err));
      if (this.recorder === recorder) this.recorder = null;
      recorder?.cancel().catch(() => {});
      return;
    }
    if (this.recorder === recorder) this.onChange(true);
  }

  // Completes the running recording and saves it under the moment it stopped; gives the name
  // it was handed to the download facility under, or null when nothing was saved.
  async stop(): Promise<string | null> {
    const recorder = this.recorder;
    if (!recorder) return null;
    this.recorder = null;
    try {
      return await this.save(recorder);
    } finally {
      this.onChange(false);
    }
  }

  private async save(recorder: Recording): Promise<string | null> {
    const name = recordingFileName(new Date());
    try {
      const bytes = await recorder.finish();
      saveFile(bytes, name, RECORDING_TYPE);
      return name;
    } catch (err) {
      console.error("Recording error:", err);
      this.onNotice("The recording could not be saved", errorText(err));
      return null;
    }
  }
}
