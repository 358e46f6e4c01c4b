// Starting and stopping a recording of the session. The access units since the last key frame
// are kept, so a recording starts at once with a picture that decodes on its own; stopping
// saves the file.
import { saveFile } from "./download";
import { GopBuffer, Mp4Recorder, RECORDING_TYPE, type AccessUnit } from "./recorder";
import { recordingFileName } from "./recordingName";
import { errorText } from "../lib/errorText";

// What the user is told when a recording fails, with the technical text.
export type RecordingFailure = (text: string, detail: string) => void;

export class RecordingControl {
  private readonly gop = new GopBuffer();
  private recorder: Mp4Recorder | null = null;

  constructor(
    private readonly onChange: (active: boolean) => void,
    private readonly onFailure: RecordingFailure = () => {},
  ) {}

  get active(): boolean {
    return this.recorder !== null;
  }

  // Every video access unit, as it arrives.
  add(unit: AccessUnit): void {
    this.gop.push(unit);
    this.recorder?.add(unit);
  }

  async start(): Promise<void> {
    if (this.recorder) return;
    let recorder: Mp4Recorder | null = null;
    try {
      recorder = new Mp4Recorder();
      for (const unit of this.gop.snapshot()) recorder.add(unit);
      // Units that arrive while the file is being set up are fed as well.
      this.recorder = recorder;
      await recorder.settled();
    } catch (err) {
      console.error("Recording error:", err);
      this.onFailure("The recording could not start", errorText(err));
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
    const name = recordingFileName(new Date());
    try {
      const bytes = await recorder.finish();
      saveFile(bytes, name, RECORDING_TYPE);
      return name;
    } catch (err) {
      console.error("Recording error:", err);
      this.onFailure("The recording could not be saved", errorText(err));
      return null;
    } finally {
      this.onChange(false);
    }
  }
}
