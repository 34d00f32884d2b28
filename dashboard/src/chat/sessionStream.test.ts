import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SocketLike } from './chatSocket';
import { MAX_SESSION_EVENTS, STREAM_AUTH_ERROR, STREAM_DISCONNECTED, SessionStream, sessionEventOf } from './sessionStream';

class Socket implements SocketLike {
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onclose: SocketLike['onclose'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  closedWith: [number | undefined, string | undefined] | null = null;
  constructor(readonly path: string) {}
  send(): void {}
  close(code?: number, reason?: string): void {
    this.closedWith = [code, reason];
  }
}

let sockets: Socket[];
const open = (path: string) => {
  const socket = new Socket(path);
  sockets.push(socket);
  return socket;
};

beforeEach(() => {
  sockets = [];
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('session watch', () => {
  it('reads frames as typed events, unknown types and plain text as chunks', () => {
    expect(sessionEventOf('{"type":"tool_use","tool":"x"}', 5)).toEqual({ type: 'tool_use', data: { tool: 'x' }, receivedAt: 5 });
    expect(sessionEventOf('{"type":"weird","a":1}', 5)).toEqual({ type: 'chunk', data: { a: 1 }, receivedAt: 5 });
    expect(sessionEventOf('hello', 5)).toEqual({ type: 'chunk', data: { content: 'hello' }, receivedAt: 5 });
  });

  it('keeps the last 500 events and stops for good on "done"', () => {
    const stream = new SessionStream('a', 's/1', open);
    stream.start();
    expect(sockets[0].path).toBe('/api/agents/a/sessions/s%2F1/stream');
    sockets[0].onopen?.({});
    for (let i = 0; i < MAX_SESSION_EVENTS + 5; i += 1) sockets[0].onmessage?.({ data: JSON.stringify({ type: 'chunk', n: i }) });
    expect(stream.getState().events).toHaveLength(MAX_SESSION_EVENTS);
    expect(stream.getState().events[0].data.n).toBe(5);
    sockets[0].onmessage?.({ data: '{"type":"done"}' });
    expect(stream.getState().attached).toBe(false);
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
  });

  it('never reconnects after an authentication close, and reconnects at most five times otherwise', () => {
    const refused = new SessionStream('a', 's', open);
    refused.start();
    sockets[0].onclose?.({ code: 4401 });
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(refused.getState().error).toBe(STREAM_AUTH_ERROR);

    sockets = [];
    const stream = new SessionStream('a', 's', open);
    stream.start();
    sockets[0].onmessage?.({ data: '{"type":"chunk"}' });
    for (let i = 0; i < 6; i += 1) {
      sockets[sockets.length - 1].onclose?.({ code: 1006 });
      vi.advanceTimersByTime(15_000);
    }
    expect(sockets).toHaveLength(6);
    expect(stream.getState().error).toBe(STREAM_DISCONNECTED);
  });

  it('stops quietly when the first socket closes before any frame, and closes with "unmount" when left', () => {
    const quiet = new SessionStream('a', 's', open);
    quiet.start();
    sockets[0].onclose?.({ code: 1006 });
    vi.advanceTimersByTime(60_000);
    expect(sockets).toHaveLength(1);
    expect(quiet.getState().error).toBeNull();

    const left = new SessionStream('a', 's', open);
    left.start();
    left.stop();
    expect(sockets[1].closedWith).toEqual([1000, 'unmount']);
  });
});
