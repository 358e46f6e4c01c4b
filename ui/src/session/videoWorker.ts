// Entry of the video worker (a module worker bundled with the page).
import { serveVideo } from "./videoWorkerCore";
import type { FromVideoWorker, ToVideoWorker, VideoPort } from "./videoWorkerProtocol";

serveVideo(self as unknown as VideoPort<ToVideoWorker, FromVideoWorker>);
