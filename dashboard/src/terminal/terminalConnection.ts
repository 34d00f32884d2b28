// The terminal socket as the dashboard speaks it: one connection at a time
// with a generation number (events of a replaced socket are ignored), frames
// turned into text for the screen, and the reconnect rules: backing off up to
// ten times, but never after a non-recoverable close or after a shell that
// keeps dying at launch, where reconnecting only repeats the failure.

import type { SocketLike } from '../chat/chatSocket';

export const MAX_RECONNECTS = 10;
export const FAST_EXIT_MS = 3_000;
export const FAST_EXIT_GIVE_UP = 2;
export const MAX_COLS = 1_000;
export const MAX_ROWS = 500;
const RECONNECT_BASE_MS = 2_000;
const RECONNECT_CAP_MS = 30_000;
const SOCKET_OPEN = 1;
const SOCKET_CONNECTING = 0;

export interface TerminalSize {
  cols: number;
  rows: number;
}

/** The size to send: floored and clamped, or null when a value is not finite. */
export function clampSize(cols: number, rows: number): TerminalSize | null {
  if (!Number.isFinite(cols) || !Number.isFinite(rows)) return null;
  const clamp = (value: number, max: number) => Math.min(max, Math.max(1, Math.floor(value)));
  return { cols: clamp(cols, MAX_COLS), rows: clamp(rows, MAX_ROWS) };
}

/** The wait before reconnect number `attempt` (from 0), jitter included. */
export function reconnectWait(attempt: number, random: () => number = Math.random): number {
  return Math.min(RECONNECT_BASE_MS * 2 ** attempt, RECONNECT_CAP_MS) + Math.floor(random() * 1_000);
}

/** Close codes after which reconnecting cannot help. */
export function isFinalClose(code: number): boolean {
  return code === 1008 || code === 1011 || (code >= 4000 && code <= 4999);
}

/** The socket path with the connect-time size and, from the chat dock, the agent. */
export function terminalSocketPath(size: TerminalSize, radurId?: string): string {
  const query = new URLSearchParams({ cols: String(size.cols), rows: String(size.rows) });
  if (radurId) query.set('radur_id', radurId);
  return `/api/terminal/ws?${query.toString()}`;
}

/** Decodes Base64 output to text; the raw text when it is not Base64. */
export function decodeBinary(data: string): string {
  try {
    const bytes = Uint8Array.from(atob(data), (char) => char.charCodeAt(0));
    return new TextDecoder().decode(bytes);
  } catch {
    return data;
  }
}

export type Phase = 'disconnected' | 'connecting' | 'connected';

/** Why the connection stopped for good; left only through connect(). */
export type Banner =
  | { kind: 'error'; text: string | null }
  | { kind: 'closed'; reason: string | null }
  | { kind: 'fast_exit' }
  | { kind: 'max_reconnects' }
  | { kind: 'socket_error' };

export interface ConnectionState {
  phase: Phase;
  reconnects: number;
  banner: Banner | null;
  isRoot: boolean;
}

export interface TerminalOwner {
  /** Text for the screen; `started` and `exited` are the page's own words for those frames. */
  write(text: string): void;
  started(shell: string, pid: number): string;
  exited(code: unknown): string;
  changed(state: ConnectionState): void;
  /** The socket opened; `reconnected` is true after at least one reconnect. */
  opened(reconnected: boolean): void;
  activeWindow?(windowId: string): void;
}

export interface ConnectionDeps {
  open(path: string): SocketLike;
  setTimer(run: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  now(): number;
  random(): number;
}

export const browserDeps = (open: (path: string) => SocketLike): ConnectionDeps => ({
  open,
  setTimer: (run, ms) => setTimeout(run, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
  random: Math.random,
});

/** One terminal's connection. Not shared: each page or dock tab owns one. */
export class TerminalConnection {
  private socket: SocketLike | null = null;
  private generation = 0;
  private state: ConnectionState = { phase: 'disconnected', reconnects: 0, banner: null, isRoot: false };
  private fastFailures = 0;
  private startedAt: number | null = null;
  private openedAt: number | null = null;
  private fastExit = false;
  private timer: unknown = null;
  private size: TerminalSize = { cols: 80, rows: 24 };
  /** The window to return to when the socket opens again (page only). */
  activeWindow: string | null = null;

  constructor(
    private readonly deps: ConnectionDeps,
    private readonly owner: TerminalOwner,
    private readonly radurId?: string,
  ) {}

  current(): ConnectionState {
    return this.state;
  }

  /** The user's "Connect": both counters start again. */
  connect(): void {
    this.fastFailures = 0;
    this.update({ reconnects: 0 });
    this.open();
  }

  /** The user's "Disconnect", or leaving the page: tells the shell, then closes without reconnecting. */
  disconnect(): void {
    this.cancelTimer();
    const socket = this.socket;
    this.generation += 1;
    this.socket = null;
    if (socket) retire(socket, true);
    this.update({ phase: 'disconnected' });
  }

  isOpen(): boolean {
    return this.socket !== null && this.socket.readyState === SOCKET_OPEN;
  }

  input(data: string): void {
    this.send({ type: 'input', data });
  }

  /** Keeps the size for the next connect and sends it now when connected. */
  resize(cols: number, rows: number): void {
    const size = clampSize(cols, rows);
    if (!size) return;
    this.size = size;
    this.send({ type: 'resize', ...size });
  }

  switchWindow(windowId: string): boolean {
    if (!this.isOpen()) return false;
    this.activeWindow = windowId;
    this.send({ type: 'switch_window', window: windowId });
    return true;
  }

  private send(frame: object): void {
    if (this.isOpen()) this.socket!.send(JSON.stringify(frame));
  }

  private open(): void {
    this.cancelTimer();
    if (this.socket) retire(this.socket, false);
    const generation = ++this.generation;
    this.startedAt = null;
    this.openedAt = null;
    this.fastExit = false;
    this.update({ phase: 'connecting', banner: null, isRoot: false });
    const socket = this.deps.open(terminalSocketPath(this.size, this.radurId));
    this.socket = socket;
    const live = () => generation === this.generation;
    socket.onopen = () => live() && this.handleOpen();
    socket.onmessage = (event) => live() && this.handleFrame(event.data);
    socket.onerror = () => live() && this.update({ banner: { kind: 'socket_error' }, phase: this.isOpen() ? 'connected' : 'disconnected' });
    socket.onclose = (event) => live() && this.handleClose(event.code, (event as { reason?: string }).reason ?? '');
  }

  private handleOpen(): void {
    const reconnected = this.state.reconnects > 0;
    this.openedAt = this.deps.now();
    this.update({ phase: 'connected', reconnects: 0 });
    this.send({ type: 'resize', ...this.size });
    if (this.activeWindow) this.send({ type: 'switch_window', window: this.activeWindow });
    this.owner.opened(reconnected);
  }

  private handleFrame(data: unknown): void {
    if (typeof data !== 'string') return;
    let frame: Record<string, unknown>;
    try {
      const parsed: unknown = JSON.parse(data);
      if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return;
      frame = parsed as Record<string, unknown>;
    } catch {
      return;
    }
    switch (frame.type) {
      case 'started':
        this.startedAt = this.deps.now();
        this.owner.write(`${this.owner.started(String(frame.shell ?? ''), Number(frame.pid ?? 0))}\r\n`);
        this.update({ isRoot: frame.isRoot === true });
        break;
      case 'output': {
        const text = typeof frame.data === 'string' ? frame.data : '';
        this.owner.write(frame.binary === true ? decodeBinary(text) : text);
        break;
      }
      case 'exit':
        this.owner.write(`\r\n${this.owner.exited(frame.code)}\r\n`);
        if (typeof frame.code === 'number' && frame.code !== 0 && this.startedAt !== null && this.deps.now() - this.startedAt < FAST_EXIT_MS)
          this.fastExit = true;
        break;
      case 'error':
        this.update({ banner: { kind: 'error', text: typeof frame.content === 'string' && frame.content !== '' ? frame.content : null } });
        break;
      case 'active_window':
        if (typeof frame.window_id === 'string') {
          this.activeWindow = frame.window_id;
          this.owner.activeWindow?.(frame.window_id);
        }
        break;
      default:
        break;
    }
  }

  private handleClose(code: number, reason: string): void {
    this.socket = null;
    this.update({ phase: 'disconnected' });
    if (isFinalClose(code)) {
      this.update({ banner: { kind: 'closed', reason: reason || null } });
      return;
    }
    if (this.openedAt !== null && this.startedAt === null && this.deps.now() - this.openedAt < FAST_EXIT_MS) this.fastExit = true;
    if (this.fastExit) {
      this.fastFailures += 1;
      if (this.fastFailures >= FAST_EXIT_GIVE_UP) {
        this.update({ banner: { kind: 'fast_exit' } });
        return;
      }
    } else {
      this.fastFailures = 0;
    }
    const attempt = this.state.reconnects;
    if (attempt >= MAX_RECONNECTS) {
      this.update({ banner: { kind: 'max_reconnects' } });
      return;
    }
    this.update({ reconnects: attempt + 1 });
    this.timer = this.deps.setTimer(() => {
      this.timer = null;
      const busy = this.socket !== null && (this.socket.readyState === SOCKET_OPEN || this.socket.readyState === SOCKET_CONNECTING);
      if (!busy) this.open();
    }, reconnectWait(attempt, this.deps.random));
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.deps.clearTimer(this.timer);
    this.timer = null;
  }

  private update(change: Partial<ConnectionState>): void {
    this.state = { ...this.state, ...change };
    this.owner.changed(this.state);
  }
}

/**
 * Closes a socket this connection no longer follows. One still connecting is
 * closed once it opens: closing it mid-handshake makes the browser report a
 * failed connection.
 */
function retire(socket: SocketLike, tellShell: boolean): void {
  detach(socket);
  if (socket.readyState === SOCKET_CONNECTING) {
    socket.onopen = () => {
      if (tellShell) socket.send(JSON.stringify({ type: 'close' }));
      socket.close();
    };
    return;
  }
  if (tellShell && socket.readyState === SOCKET_OPEN) socket.send(JSON.stringify({ type: 'close' }));
  socket.close();
}

function detach(socket: SocketLike): void {
  socket.onopen = null;
  socket.onclose = null;
  socket.onmessage = null;
  socket.onerror = null;
}
