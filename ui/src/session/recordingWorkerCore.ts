// A recording's worker side: one recording, muxed and its sound encoded off the page's thread.
import { errorText } from "../lib/errorText";
import { Mp4Recorder } from "./recorder";
import type { FromRecordingWorker, ToRecordingWorker } from "./recordingWorkerProtocol";
import type { VideoPort } from "./videoWorkerProtocol";

export function serveRecording(scope: VideoPort<ToRecordingWorker, FromRecordingWorker>): void {
  let recorder: Mp4Recorder | null = null;
  const answer = (id: number, work: () => Promise<Uint8Array | void>): void => {
    work().then(
      (bytes) => scope.postMessage(bytes ? { type: "done", id, bytes } : { type: "done", id }, bytes ? [bytes.buffer] : []),
      (err) => scope.postMessage({ type: "failed", id, error: errorText(err) }),
    );
  };
  scope.onmessage = ({ data: message }) => {
    switch (message.type) {
      case "start":
        recorder = new Mp4Recorder(message.audioCodec);
        break;
      case "video":
        recorder?.add(message);
        break;
      case "audio":
        recorder?.addAudio(message.message, message.at, message.gap);
        break;
      case "settle":
        answer(message.id, async () => recorder?.settled());
        break;
      case "finish":
        answer(message.id, async () => {
          if (!recorder) throw new Error("no recording");
          return recorder.finish();
        });
        break;
      case "cancel":
        answer(message.id, async () => recorder?.cancel());
        break;
    }
  };
}
