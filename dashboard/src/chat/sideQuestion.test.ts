import { afterEach, describe, expect, it, vi } from 'vitest';
import { MAX_SSE_BLOCK_CHARS, askSideQuestion, takeSseEvents } from './sideQuestion';
import type { ChatEntry } from './transcript';

afterEach(() => vi.unstubAllGlobals());

function streamOf(parts: Uint8Array[]): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      for (const part of parts) controller.enqueue(part);
      controller.close();
    },
  });
}

describe('side question stream', () => {
  it('splits events at blank lines, joins data lines and skips blocks that are not JSON', () => {
    const { events, rest } = takeSseEvents('event: chunk\ndata: {"content":\ndata:  "a"}\n\ndata: nope\n\ndata: {"x":1}\n\nevent: done\ndata: {');
    expect(events).toEqual([
      { event: 'chunk', data: { content: 'a' } },
      { event: 'message', data: { x: 1 } },
    ]);
    expect(rest).toBe('event: done\ndata: {');
  });

  it('streams the reply, with text cut inside a character and a last block without a blank line', async () => {
    const text =
      'event: chunk\ndata: {"content":"При"}\n\n' +
      'event: tool_use\ndata: {"tool":"web"}\n\n' +
      'event: tool_result\ndata: {"tool":"web","input":{"q":1}}\n\n' +
      'event: chunk\ndata: {"content":"вет"}\n\n' +
      'event: done\ndata: {"done":true}';
    const bytes = new TextEncoder().encode(text);
    const cut = bytes.indexOf(0xd0, 30) + 1;
    const fetchMock = vi.fn(async (_url: string, _init: RequestInit) => new Response(streamOf([bytes.slice(0, cut), bytes.slice(cut)])));
    vi.stubGlobal('fetch', fetchMock);
    const seen: ChatEntry[] = [];
    await askSideQuestion('a/b', 'why?', null, new AbortController().signal, (entry) => seen.push(entry));
    const last = seen.at(-1)!;
    expect(last).toMatchObject({ content: 'Привет', isStreaming: false, role: 'assistant' });
    expect(last.tools).toMatchObject([{ name: 'web', input: { q: 1 }, running: false }]);
    const [url, init] = fetchMock.mock.calls[0];
    expect(url).toBe('/api/agents/a%2Fb/message/stream');
    expect(JSON.parse(String(init.body))).toEqual({ message: 'why?', session_id: null, incognito: true });
    expect(new Headers(init.headers).get('X-Corvexa-Surface')).toBe('dashboard');
  });

  it('refuses an event block that never ends', async () => {
    const huge = new TextEncoder().encode(`data: "${'x'.repeat(MAX_SSE_BLOCK_CHARS)}`);
    vi.stubGlobal('fetch', vi.fn(async () => new Response(streamOf([huge, huge]))));
    await expect(askSideQuestion('a', 'q', null, new AbortController().signal, () => {})).rejects.toThrow('Event stream block too large');
  });

  it('fails with the status for an error answer', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('no', { status: 404 })));
    await expect(askSideQuestion('a', 'q', 's', new AbortController().signal, () => {})).rejects.toThrow('HTTP 404');
  });
});
