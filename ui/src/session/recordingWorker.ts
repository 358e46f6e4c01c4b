// Entry of a recording's worker (a module worker bundled with the page).
import { serveRecording } from "./recordingWorkerCore";
import type { FromRecordingWorker, ToRecordingWorker } from "./recordingWorkerProtocol";
import type { VideoPort } from "./videoWorkerProtocol";

serveRecording(self as unknown as VideoPort<ToRecordingWorker, FromRecordingWorker>);
