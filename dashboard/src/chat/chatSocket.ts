// The chat socket of one (agent, session) pair: connects, hands every frame
// to its owner, reconnects with a capped back-off, gives up after ten
// failures or at once on an authentication close, and probes an idle socket
// when the page wakes up. Each connection generation ignores its own events
// once it has been replaced.

import { type Frame, parseFrame } from './frames';

export const PROBE_TIMEOUT_MS = 5_000;
export const MAX_RECONNECT_ATTEMPTS = 10;
export const RECONNECT_CAP_MS = 15_000;
export const AUTH_CLOSE_CODES = [4401, 4403];

export const ANNOUNCE = {
  connected: 'Connected to agent',
  reconnecting: 'Disconnected from agent — reconnecting…',
  authRequired: 'Authentication required — please refresh the page',
  gaveUp: 'Connection failed — unable to reach the agent',
  wakeReconnect: 'Reconnecting…',
} as const;

const SOCKET_CONNECTING = 0;
const SOCKET_OPEN = 1;

/** The delay before reconnect attempt n (counted from 0). */
export const reconnectDelay = (attempt: number) => Math.min(1000 * 2 ** attempt, RECONNECT_CAP_MS);

/** The part of a browser WebSocket the chat uses. */
export interface SocketLike {
  readyState: number;
  onopen: ((event: unknown) => void) | null;
  onclose: ((event: { code: number }) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(data: string): void;
  close(code?: number, reason?: string): void;
}

export interface ChatSocketOwner {
  onOpen(): void;
  /** Every frame; text that is not a JSON object arrives as a text delta. */
  onFrame(frame: Frame): void;
  /** The socket closed (before any reconnect is planned). */
  onClose(): void;
  announce(text: string): void;
  onError(text: string): void;
}

export function chatSocketPath(agentId: string, sessionId: string | null): string {
  const query = sessionId ? `?session_id=${encodeURIComponent(sessionId)}` : '';
  return `/api/agents/${encodeURIComponent(agentId)}/ws${query}`;
}

export class ChatSocket {
  private socket: SocketLike | null = null;
  private generation = 0;
  private attempts = 0;
  private authFailed = false;
  private gaveUp = false;
  private reconnectTimer: ReturnType<typeof setTimeout> | null = null;
  private probeTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly open: (path: string) => SocketLike,
    private readonly path: string,
    private readonly owner: ChatSocketOwner,
  ) {}

  isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === SOCKET_OPEN;
  }

  /** Sends one frame; throws when the socket is not open or the send fails. */
  send(frame: Record<string, unknown>): void {
    if (!this.isOpen()) throw new Error('chat socket is not open');
    this.socket!.send(JSON.stringify(frame));
  }

  connect(): void {
    const generation = ++this.generation;
    let socket: SocketLike;
    try {
      socket = this.open(this.path);
    } catch {
      this.socket = null;
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      if (generation !== this.generation) return;
      this.attempts = 0;
      this.owner.announce(ANNOUNCE.connected);
      this.owner.onOpen();
    };
    socket.onmessage = (event) => {
      if (generation !== this.generation) return;
      this.clearProbe();
      const data = event.data;
      this.owner.onFrame(parseFrame(data) ?? { type: 'text_delta', content: typeof data === 'string' ? data : '' });
    };
    socket.onerror = () => {};
    socket.onclose = (event) => {
      if (generation !== this.generation) return;
      this.onClosed(event.code);
    };
  }

  private onClosed(code: number): void {
    this.socket = null;
    this.clearProbe();
    this.owner.onClose();
    if (AUTH_CLOSE_CODES.includes(code)) {
      this.authFailed = true;
      this.owner.announce(ANNOUNCE.authRequired);
      this.owner.onError(ANNOUNCE.authRequired);
      return;
    }
    if (this.attempts >= MAX_RECONNECT_ATTEMPTS) {
      this.gaveUp = true;
      this.owner.announce(ANNOUNCE.gaveUp);
      this.owner.onError(ANNOUNCE.gaveUp);
      return;
    }
    this.owner.announce(ANNOUNCE.reconnecting);
    const delay = reconnectDelay(this.attempts);
    this.attempts += 1;
    this.reconnectTimer = setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private clearProbe(): void {
    if (this.probeTimer !== null) clearTimeout(this.probeTimer);
    this.probeTimer = null;
  }

  /**
   * The page became visible or the browser came online: after giving up, start
   * again; otherwise probe an idle open socket and close it (so it reconnects)
   * when nothing answers in time. Nothing happens after an authentication close.
   */
  wake(turnInFlight: boolean): void {
    if (this.authFailed) return;
    if (this.gaveUp) {
      this.gaveUp = false;
      this.attempts = 0;
      this.owner.announce(ANNOUNCE.wakeReconnect);
      this.connect();
      return;
    }
    if (!this.isOpen() || this.probeTimer !== null || turnInFlight) return;
    const socket = this.socket!;
    try {
      socket.send(JSON.stringify({ type: 'ping' }));
    } catch {
      // A send that throws leaves the probe timer to close the socket.
    }
    this.probeTimer = setTimeout(() => {
      this.probeTimer = null;
      socket.close();
    }, PROBE_TIMEOUT_MS);
  }

  /** Stops for good: timers cleared, events of this socket ignored, the socket closed (once open, if connecting). */
  teardown(): void {
    this.generation += 1;
    if (this.reconnectTimer !== null) clearTimeout(this.reconnectTimer);
    this.reconnectTimer = null;
    this.clearProbe();
    const socket = this.socket;
    this.socket = null;
    if (!socket) return;
    socket.onmessage = null;
    socket.onclose = null;
    socket.onerror = null;
    if (socket.readyState === SOCKET_CONNECTING) socket.onopen = () => socket.close();
    else {
      socket.onopen = null;
      socket.close();
    }
  }
}
