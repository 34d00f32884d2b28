// The read-only watch of a session: its live events over one socket, kept to
// the last 500, with a bounded reconnect when the socket drops.

import type { SocketLike } from './chatSocket';

export const SESSION_EVENT_TYPES = ['chunk', 'tool_use', 'tool_result', 'phase', 'done', 'owner_notice'] as const;
export const MAX_SESSION_EVENTS = 500;
export const MAX_STREAM_RECONNECTS = 5;
export const STREAM_AUTH_ERROR = 'session stream authentication required';
export const STREAM_DISCONNECTED = 'session stream disconnected';

export interface SessionEvent {
  type: string;
  data: Record<string, unknown>;
  receivedAt: number;
}

export interface SessionStreamState {
  events: SessionEvent[];
  attached: boolean;
  error: string | null;
}

export const sessionStreamPath = (agentId: string, sessionId: string) =>
  `/api/agents/${encodeURIComponent(agentId)}/sessions/${encodeURIComponent(sessionId)}/stream`;

/** One frame as an event: unknown types and text that is not JSON read as chunks. */
export function sessionEventOf(raw: string, receivedAt: number): SessionEvent {
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { type: 'chunk', data: { content: raw }, receivedAt };
  }
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    return { type: 'chunk', data: { content: raw }, receivedAt };
  }
  const { type, ...data } = parsed as Record<string, unknown>;
  const known = (SESSION_EVENT_TYPES as readonly unknown[]).includes(type);
  return { type: known ? (type as string) : 'chunk', data, receivedAt };
}

export class SessionStream {
  private state: SessionStreamState = { events: [], attached: false, error: null };
  private readonly listeners = new Set<() => void>();
  private socket: SocketLike | null = null;
  private attempt = 0;
  private framesSeen = false;
  private stopped = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly agentId: string,
    private readonly sessionId: string,
    private readonly openSocket: (path: string) => SocketLike,
    private readonly now: () => number = Date.now,
  ) {}

  getState = (): SessionStreamState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private update(patch: Partial<SessionStreamState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener();
  }

  start(): void {
    if (this.stopped || this.socket !== null) return;
    let socket: SocketLike;
    try {
      socket = this.openSocket(sessionStreamPath(this.agentId, this.sessionId));
    } catch {
      this.onClosed(1006);
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.attempt = 0;
      this.update({ attached: true, error: null });
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      this.framesSeen = true;
      const received = sessionEventOf(event.data, this.now());
      const events = [...this.state.events, received];
      this.update({ events: events.length > MAX_SESSION_EVENTS ? events.slice(events.length - MAX_SESSION_EVENTS) : events });
      if (received.type === 'done') {
        this.update({ attached: false });
        this.detach(1000, 'done');
        this.stopped = true;
      }
    };
    socket.onerror = () => {};
    socket.onclose = (event) => {
      this.socket = null;
      this.onClosed(event.code);
    };
  }

  private onClosed(code: number): void {
    this.update({ attached: false });
    if (this.stopped) return;
    if (code === 4401 || code === 4403) {
      this.stopped = true;
      this.update({ error: STREAM_AUTH_ERROR });
      return;
    }
    if (code === 1000 || (this.attempt === 0 && !this.framesSeen)) {
      this.stopped = true;
      return;
    }
    if (this.attempt >= MAX_STREAM_RECONNECTS) {
      this.stopped = true;
      this.update({ error: STREAM_DISCONNECTED });
      return;
    }
    const delay = Math.min(1000 * 2 ** this.attempt, 15_000);
    this.attempt += 1;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.start();
    }, delay);
  }

  private detach(code: number, reason: string): void {
    const socket = this.socket;
    this.socket = null;
    if (socket) {
      socket.onopen = null;
      socket.onmessage = null;
      socket.onclose = null;
      socket.onerror = null;
      socket.close(code, reason);
    }
  }

  /** Leaving the view: no reconnect, the socket closes with 1000 "unmount". */
  stop(): void {
    this.stopped = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.detach(1000, 'unmount');
  }
}
