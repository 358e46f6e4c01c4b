// The words of the session screen's status line, in one table: the engine and the video output
// write them, the screen and its tests read them.
export const STATUS = {
  connecting: "Connecting...",
  starting: "Starting stream...",
  connected: "Stream connected",
  decoderReady: "Decoder ready",
  noWebCodecs: "WebCodecs not supported",
  receiving: "Receiving frames",
  recovering: "Recovering video...",
  lost: "Connection lost",
  ended: "Stream ended",
} as const;

export const streamErrorStatus = (error: string): string => `Stream error: ${error}`;
export const decoderErrorStatus = (error: string): string => `Decoder error: ${error}`;
