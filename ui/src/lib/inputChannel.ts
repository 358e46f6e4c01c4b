// How input events reach the backend. Where the window offers a WebSocket for them, they go
// through it: the window answers the page's commands on its main loop, which waits behind every
// frame the window draws, and the socket skips that loop. Until the socket is open, and while it
// is down, the command bridge carries them.
//
// Order holds across the two ways. The socket takes an event only while nothing sent through
// the bridge is still unanswered (the bridge seals each call as it arrives, so an answered call
// is already on its way): a key sent just after the clipboard's text, or just after the socket
// opened, never overtakes what went before it.
import { apiSendClipboard, apiSendInput } from "./host-api";
import { hostBridge, type SocketOffer } from "./host-bridge";

// For comparison, localStorage "velmora.inputPath" = "bridge" keeps input on the bridge (read
// when a socket would be opened).
const INPUT_PATH_SWITCH = "velmora.inputPath";

function offered(): SocketOffer | undefined {
  try {
    if (globalThis.localStorage?.getItem(INPUT_PATH_SWITCH) === "bridge") return undefined;
  } catch {
    // No storage: the default holds.
  }
  return hostBridge().shell?.inputSocket;
}

// A socket that failed is tried again after this, doubling up to the most.
const RETRY_FIRST_MS = 500;
const RETRY_MOST_MS = 30_000;

export interface ChannelOptions {
  offer?: () => SocketOffer | undefined;
  openSocket?: (offer: SocketOffer) => WebSocket;
  now?: () => number;
}

export class InputChannel {
  private socket: WebSocket | null = null;
  private retryAt = 0;
  private retryMs = RETRY_FIRST_MS;
  private bridgeUnanswered = 0;
  private readonly offer: () => SocketOffer | undefined;
  private readonly openSocket: (offer: SocketOffer) => WebSocket;
  private readonly now: () => number;

  constructor(options: ChannelOptions = {}) {
    this.offer = options.offer ?? offered;
    this.openSocket = options.openSocket ?? ((offer) => new WebSocket(offer.url, offer.protocol));
    this.now = options.now ?? (() => performance.now());
  }

  /** Opens the socket ahead of the first event, where the window offers one. */
  prepare(): void {
    if (!this.socket) this.open();
  }

  /** Started, never answered by the socket: a lost event is not worth a report. */
  sendInput(event: Uint8Array): Promise<void> {
    this.prepare();
    const socket = this.socket;
    if (socket && socket.readyState === WebSocket.OPEN && this.bridgeUnanswered === 0) {
      socket.send(event);
      return Promise.resolve();
    }
    return this.viaBridge(apiSendInput(event));
  }

  sendClipboard(text: string): Promise<void> {
    return this.viaBridge(apiSendClipboard(text));
  }

  private viaBridge(call: Promise<void>): Promise<void> {
    this.bridgeUnanswered += 1;
    const settled = () => {
      this.bridgeUnanswered -= 1;
    };
    call.then(settled, settled);
    return call;
  }

  private open(): void {
    const offer = this.offer();
    if (!offer || this.now() < this.retryAt) return;
    let socket: WebSocket;
    try {
      socket = this.openSocket(offer);
    } catch {
      this.failed();
      return;
    }
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      this.retryMs = RETRY_FIRST_MS;
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failed();
    };
    this.socket = socket;
  }

  private failed(): void {
    this.retryAt = this.now() + this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, RETRY_MOST_MS);
  }
}

export const inputChannel = new InputChannel();
