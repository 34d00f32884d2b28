import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import type { MessageAnswer, MessageRequest, SessionAnswer, SlashCommand } from '../api/endpoints';
import { ANNOUNCE, MAX_RECONNECT_ATTEMPTS, type SocketLike, reconnectDelay } from './chatSocket';
import {
  COMMAND_TIMEOUT_MS,
  Conversation,
  type ConversationCallbacks,
  LATE_RESPONSE_WINDOW_MS,
  SILENCE_FALLBACK_MS,
} from './conversation';
import { toolOutputOf } from './frames';
import { MessageCache } from './messageCache';
import type { ChatEntry } from './transcript';

class FakeSocket implements SocketLike {
  readyState = 0;
  onopen: SocketLike['onopen'] = null;
  onclose: SocketLike['onclose'] = null;
  onmessage: SocketLike['onmessage'] = null;
  onerror: SocketLike['onerror'] = null;
  sent: Record<string, unknown>[] = [];
  closed = false;

  constructor(readonly path: string) {}

  send(data: string): void {
    if (this.readyState !== 1) throw new Error('not open');
    this.sent.push(JSON.parse(data));
  }

  close(): void {
    this.closed = true;
  }

  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }

  frame(frame: Record<string, unknown> | string): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }

  drop(code = 1006): void {
    this.readyState = 3;
    this.onclose?.({ code });
  }
}

interface Harness {
  conversation: Conversation;
  sockets: FakeSocket[];
  socket: () => FakeSocket;
  sendMessage: ReturnType<typeof vi.fn<(agent: string, request: MessageRequest) => Promise<MessageAnswer>>>;
  getSession: ReturnType<typeof vi.fn<(agent: string, session: string | null) => Promise<SessionAnswer>>>;
  callbacks: Required<Pick<ConversationCallbacks, 'onError' | 'onSessionAdopted' | 'onSessionGone' | 'onSessionCreated' | 'onOutput'>>;
  flushFrames: () => void;
  transcript: () => ChatEntry[];
}

interface HarnessOptions {
  session?: SessionAnswer;
  reply?: MessageAnswer;
  inject?: (agent: string, message: string, session: string) => Promise<{ injected?: boolean }>;
}

function harness(options: HarnessOptions = {}): Harness {
  const sockets: FakeSocket[] = [];
  const frames: (() => void)[] = [];
  const sendMessage = vi.fn(async (_agent: string, _request: MessageRequest) => options.reply ?? { response: 'http reply' });
  const getSession = vi.fn(async (_agent: string, _session: string | null) => options.session ?? { messages: [] });
  const callbacks = {
    onError: vi.fn(),
    onSessionAdopted: vi.fn(),
    onSessionGone: vi.fn(),
    onSessionCreated: vi.fn(),
    onOutput: vi.fn(),
  };
  const conversation = new Conversation(
    {
      openSocket: (path) => {
        const socket = new FakeSocket(path);
        sockets.push(socket);
        return socket;
      },
      getSession,
      sendMessage,
      stopAgent: vi.fn(async () => ({})),
      clearHistory: vi.fn(async () => ({})),
      inject: options.inject,
      translate: (_key, fallback) => fallback,
      scheduleFrame: (callback) => {
        frames.push(callback);
        return () => {
          const index = frames.indexOf(callback);
          if (index >= 0) frames.splice(index, 1);
        };
      },
    },
    callbacks,
    new MessageCache<ChatEntry[]>(),
  );
  conversation.setCommands([]);
  return {
    conversation,
    sockets,
    socket: () => sockets[sockets.length - 1],
    sendMessage,
    getSession,
    callbacks,
    flushFrames: () => frames.splice(0).forEach((callback) => callback()),
    transcript: () => conversation.getState().transcript,
  };
}

/** Opens agent "a" without a session and lets the socket connect. */
async function connected(h: Harness): Promise<FakeSocket> {
  h.conversation.open('a', null);
  await vi.waitFor(() => expect(h.getSession).toHaveBeenCalled());
  const socket = h.socket();
  socket.open();
  return socket;
}

const placeholderId = (h: Harness) => h.transcript().find((entry) => entry.role === 'assistant')!.id;

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('output feed and live canvas', () => {
  it('turns any tool result into a bounded preview; a nameless tool pushes nothing', () => {
    const circular: Record<string, unknown> = { name: 'loop' };
    circular.self = circular;
    const cases: [Record<string, unknown>, string | null][] = [
      [{ tool: 'shell', result: '  listing  ' }, 'listing'],
      [{ tool: 'fetch', result: { ok: 1 } }, '{\n  "ok": 1\n}'],
      [{ tool: 'walk', result: circular }, '{\n  "name": "loop",\n  "self": "[circular]"\n}'],
      [{ tool: 'count', result: { n: 10n } }, '[unserializable]'],
      [{ tool: 'rm', result: null, is_error: true }, 'Tool failed without a preview.'],
      [{ tool: 'touch', result: '   ' }, 'Tool finished.'],
      [{ tool: '  ', result: 'nameless' }, null],
    ];
    for (const [frame, content] of cases) {
      const output = toolOutputOf({ type: 'tool_result', ...frame }, 'a');
      expect(output, String(frame.tool)).toEqual(content === null ? null : { skillName: frame.tool, agentId: 'a', content });
    }
  });

  it('pushes the preview of a streamed tool result to the output feed', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('go');
    socket.frame({ type: 'tool_result', tool: 'shell', result: 'ls output' });
    expect(h.callbacks.onOutput).toHaveBeenCalledTimes(1);
    expect(h.callbacks.onOutput).toHaveBeenCalledWith({ skillName: 'shell', agentId: 'a', content: 'ls output' });
  });

  it('pushes each memory an HTTP turn saved, with the agent name', async () => {
    const h = harness({ reply: { response: 'ok', memories_saved: ['likes tea', 'lives in Oslo'] } });
    h.conversation.setAgents([{ id: 'a', name: 'Ada' }]);
    h.conversation.open('a', null);
    await vi.waitFor(() => expect(h.getSession).toHaveBeenCalled());
    h.conversation.send('remember');
    await vi.waitFor(() => expect(h.sendMessage).toHaveBeenCalled());
    await vi.waitFor(() => expect(h.callbacks.onOutput).toHaveBeenCalledTimes(2));
    expect(h.callbacks.onOutput).toHaveBeenNthCalledWith(1, { skillName: 'memory', agentId: 'a', agentName: 'Ada', content: 'likes tea' });
    expect(h.callbacks.onOutput).toHaveBeenNthCalledWith(2, { skillName: 'memory', agentId: 'a', agentName: 'Ada', content: 'lives in Oslo' });
  });

  it('shows the canvas of the running turn until the turn ends or a new one starts', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('draw');
    socket.frame({ type: 'canvas', canvas_id: 7, html: '<p>chart</p>' });
    expect(h.conversation.getState().canvas).toEqual({ canvas_id: '7', html: '<p>chart</p>', title: '' });
    h.conversation.send('again');
    expect(h.conversation.getState().canvas).toBeNull();
    socket.frame({ type: 'canvas', canvas_id: 'c', html: 'x', title: 'T' });
    socket.frame({ type: 'response', content: 'done' });
    expect(h.conversation.getState().canvas).toBeNull();
  });
});

describe('a turn over the chat socket', () => {
  it('sends one message frame and folds streamed frames into the placeholder', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('  hello  ');
    expect(socket.sent).toEqual([
      { type: 'message', content: 'hello', thinking: false, show_thinking: true, message_id: placeholderId(h) },
    ]);
    expect(h.conversation.getState().loading).toBe(true);

    socket.frame({ type: 'text_delta', content: 'Hel' });
    socket.frame({ type: 'text_delta', content: 'lo!' });
    socket.frame({ type: 'thinking_delta', content: 'pondering' });
    expect(h.transcript()[1].content).toBe('');
    h.flushFrames();
    expect(h.transcript()[1]).toMatchObject({ content: 'Hello!', thinking: 'pondering', thinkingCollapsed: false, isStreaming: true });

    socket.frame({ type: 'tool_start', tool: 'file_read', id: 'c1' });
    socket.frame({ type: 'tool_end', id: 'c1', input: '{"path":"a.txt"}' });
    socket.frame({ type: 'tool_result', tool: 'file_read', is_error: false, result: { ok: 1 } });
    socket.frame({ type: 'response', content: 'Final', input_tokens: 12, output_tokens: 3, cost_usd: 0.01, session_id: 's1' });

    const reply = h.transcript()[1];
    expect(reply).toMatchObject({ content: 'Final', isStreaming: false, tokens: { input: 12, output: 3 }, cost_usd: 0.01 });
    expect(reply.tools).toEqual([
      { name: 'file_read', running: false, expanded: false, is_error: false, _call_id: 'c1', input: { path: 'a.txt' }, result: '{"ok":1}' },
    ]);
    expect(h.conversation.getState().loading).toBe(false);
    expect(h.sendMessage).not.toHaveBeenCalled();
    expect(h.callbacks.onSessionAdopted).toHaveBeenCalledWith('a', 's1');
  });

  it('keeps the streamed text when the response carries none, and a plain-text frame is a delta', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('hi');
    socket.frame('raw words');
    socket.frame({ type: 'response', content: '' });
    expect(h.transcript()[1].content).toBe('raw words');
  });

  it('changes only the addressed bubble for frames of another message id', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('first');
    const first = placeholderId(h);
    socket.frame({ type: 'error', content: 'boom', code: 'x' });
    h.conversation.send('second');
    const second = h.transcript()[3].id;
    socket.frame({ type: 'response', content: 'late first answer', message_id: first, output_tokens: 5 });
    expect(h.transcript().find((entry) => entry.id === first)).toMatchObject({ content: 'late first answer', error: undefined });
    expect(h.transcript().find((entry) => entry.id === second)).toMatchObject({ content: '', isStreaming: true });
  });

  it('lets a late response replace an error within the window, and drops the placeholder on a silent completion', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('q');
    socket.frame({ type: 'error', content: 'provider hiccup', code: 'llm_error' });
    expect(h.transcript()[1]).toMatchObject({ error: 'provider hiccup', errorCode: 'llm_error', isStreaming: false });
    socket.frame({ type: 'response', content: 'recovered' });
    expect(h.transcript()[1]).toMatchObject({ content: 'recovered', error: undefined });

    h.conversation.send('again');
    socket.frame({ type: 'error', content: 'gone' });
    await vi.advanceTimersByTimeAsync(LATE_RESPONSE_WINDOW_MS);
    socket.frame({ type: 'response', content: 'too late' });
    expect(h.transcript()[3]).toMatchObject({ error: 'gone', content: '' });

    h.conversation.send('quiet');
    socket.frame({ type: 'silent_complete' });
    expect(h.transcript().map((entry) => entry.content)).toEqual(['q', 'recovered', 'again', '', 'quiet']);
  });
});

describe('fallback to the blocking send', () => {
  it('sends over HTTP when the socket is not open, with tokens on the bubble', async () => {
    const h = harness({ reply: { response: 'by http', input_tokens: 4, output_tokens: 2, cost: 1.5, currency: 'RUB' } });
    h.conversation.open('a', 'sess');
    h.conversation.send('hello');
    await vi.waitFor(() => expect(h.transcript()[1]).toMatchObject({ content: 'by http', isStreaming: false }));
    expect(h.transcript()[1]).toMatchObject({ tokens: { input: 4, output: 2 }, cost: 1.5, currency: 'RUB' });
    expect(h.sendMessage).toHaveBeenCalledWith('a', expect.objectContaining({ message: 'hello', session_id: 'sess' }));
    expect(h.callbacks.onSessionAdopted).not.toHaveBeenCalled();
  });

  it('re-sends the message once by HTTP when the socket drops mid-turn', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('hello');
    socket.frame({ type: 'text_delta', content: 'partial' });
    socket.drop();
    await vi.waitFor(() => expect(h.transcript()[1].content).toBe('http reply'));
    expect(h.sendMessage).toHaveBeenCalledTimes(1);
    expect(h.transcript()).toHaveLength(2);
  });

  it('re-sends by HTTP after the silence window, restarted by every frame', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('hello');
    await vi.advanceTimersByTimeAsync(SILENCE_FALLBACK_MS - 1);
    socket.frame({ type: 'typing', state: 'start' });
    await vi.advanceTimersByTimeAsync(SILENCE_FALLBACK_MS - 1);
    expect(h.sendMessage).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sendMessage).toHaveBeenCalledTimes(1);
    socket.drop();
    expect(h.sendMessage).toHaveBeenCalledTimes(1);
  });

  it('puts the failure and its code on the bubble', async () => {
    const h = harness();
    h.sendMessage.mockRejectedValueOnce(new ApiError(429, 'rate_limited', 'Slow down'));
    h.conversation.open('a', 'sess');
    h.conversation.send('hello');
    await vi.waitFor(() => expect(h.transcript()[1]).toMatchObject({ error: 'Slow down', errorCode: 'rate_limited' }));
    expect(h.conversation.getState().loading).toBe(false);
  });
});

describe('socket lifecycle', () => {
  it('reconnects with a capped exponential delay and gives up after ten attempts until woken', async () => {
    const h = harness();
    await connected(h);
    expect(h.conversation.getState().announcement).toBe(ANNOUNCE.connected);
    for (let attempt = 0; attempt < MAX_RECONNECT_ATTEMPTS; attempt += 1) {
      const before = h.sockets.length;
      h.socket().drop();
      expect(h.conversation.getState().announcement).toBe(ANNOUNCE.reconnecting);
      await vi.advanceTimersByTimeAsync(reconnectDelay(attempt) - 1);
      expect(h.sockets.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.sockets.length).toBe(before + 1);
    }
    h.socket().drop();
    expect(h.conversation.getState().announcement).toBe(ANNOUNCE.gaveUp);
    expect(h.callbacks.onError).toHaveBeenCalledWith(ANNOUNCE.gaveUp);
    const count = h.sockets.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.sockets.length).toBe(count);
    h.conversation.wake();
    expect(h.sockets.length).toBe(count + 1);
    expect(reconnectDelay(0)).toBe(1_000);
    expect(reconnectDelay(9)).toBe(15_000);
  });

  it('never reconnects after an authentication close', async () => {
    const h = harness();
    const socket = await connected(h);
    socket.drop(4401);
    await vi.advanceTimersByTimeAsync(60_000);
    h.conversation.wake();
    expect(h.sockets).toHaveLength(1);
    expect(h.callbacks.onError).toHaveBeenCalledTimes(1);
    expect(h.callbacks.onError).toHaveBeenCalledWith(ANNOUNCE.authRequired);
  });

  it('addresses the socket by agent and route session and ignores frames of a replaced socket', async () => {
    const h = harness();
    const first = await connected(h);
    h.conversation.open('a', 's 1');
    expect(h.socket().path).toBe('/api/agents/a/ws?session_id=s%201');
    expect(first.closed).toBe(true);
    first.frame({ type: 'text_delta', content: 'stale' });
    first.drop();
    expect(h.sockets).toHaveLength(2);
  });

  it('probes an idle open socket on wake-up and closes it when nothing answers', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.wake();
    expect(socket.sent).toEqual([{ type: 'ping' }]);
    socket.frame({ type: 'pong' });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(socket.closed).toBe(false);
    h.conversation.wake();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(socket.closed).toBe(true);
  });
});

describe('slash commands', () => {
  const commands: SlashCommand[] = [
    { cmd: '/compact', desc: 'Compact the session', exec: 'backend' },
    { cmd: '/model', args_hint: '<name>', desc: 'Switch model', exec: 'backend' },
    { cmd: '/help', desc: 'Show help', exec: 'client' },
  ];

  it('answers /help, /agents and /info locally and sends unknown commands as chat text', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.setCommands(commands);
    h.conversation.setAgents([{ id: 'a', name: 'Scout', state: 'Running', model_name: 'm1' }]);
    h.conversation.send('/help');
    h.conversation.send('/agents');
    h.conversation.send('/info');
    expect(socket.sent).toEqual([]);
    expect(h.transcript().filter((entry) => entry.role === 'system').map((entry) => entry.content)).toEqual([
      '- `/compact` — Compact the session\n- `/model <name>` — Switch model\n- `/help` — Show help',
      '- **Scout** (Running)',
      '**Scout**\nModel: m1\nProvider: -\nState: Running',
    ]);
    h.conversation.send('/foo bar');
    expect(socket.sent).toEqual([expect.objectContaining({ type: 'message', content: '/foo bar' })]);
  });

  it('runs a backend command and reports a timeout when no result comes', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.setCommands(commands);
    h.conversation.send('/model  gpt-x ');
    expect(socket.sent).toEqual([{ type: 'command', command: 'model', args: 'gpt-x' }]);
    socket.frame({ type: 'command_result', command: 'model', message: 'Model switched' });
    expect(h.transcript().at(-1)).toMatchObject({ role: 'system', content: 'Model switched' });

    h.conversation.send('/model other');
    await vi.advanceTimersByTimeAsync(COMMAND_TIMEOUT_MS);
    expect(h.transcript().at(-1)?.content).toBe('Command timed out or connection dropped — please try again.');
  });

  it('follows a compaction from start to end and says so while the list is still loading', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.setCommands(null);
    h.conversation.send('/compact');
    expect(h.transcript().at(-1)?.content).toBe('Loading commands — press Enter again in a moment.');
    h.conversation.setCommands(commands);
    h.conversation.send('/compact');
    socket.frame({ type: 'compaction:started', message: 'Compaction started.' });
    expect(h.conversation.getState().isCompacting).toBe(true);
    await vi.advanceTimersByTimeAsync(COMMAND_TIMEOUT_MS * 2);
    socket.frame({ type: 'compaction:complete', message: 'Compacted 10 messages' });
    expect(h.conversation.getState().isCompacting).toBe(false);
    expect(h.transcript().slice(-2).map((entry) => entry.content)).toEqual(['Compaction started.', 'Compacted 10 messages']);
  });

  it('refuses a backend command without an open socket', async () => {
    const h = harness();
    h.conversation.open('a', null);
    h.conversation.setCommands(commands);
    h.conversation.send('/compact');
    expect(h.transcript().at(-1)?.content).toBe('WebSocket not connected. Please refresh the page.');
    expect(h.sendMessage).not.toHaveBeenCalled();
  });
});

describe('history', () => {
  it('converts stored messages, shows a cached conversation without a request, and re-reads on reload', async () => {
    const h = harness({
      session: {
        messages: [
          { role: 'User', content: 'hi', index: 0 },
          { role: 'Assistant', content: 'NO_REPLY', index: 1 },
          { role: 'Assistant', content: 'hello', thinking: 'why', index: 2 },
          { role: 'Assistant', content: '   ', index: 3 },
        ],
        compacted_summary: 'earlier',
        compaction_cursor: 4,
      },
    });
    h.conversation.open('a', 's');
    await vi.waitFor(() => expect(h.transcript()).toHaveLength(2));
    expect(h.transcript().map((entry) => [entry.id, entry.role, entry.content, entry.thinkingCollapsed])).toEqual([
      ['hist-0', 'user', 'hi', undefined],
      ['hist-2', 'assistant', 'hello', true],
    ]);
    expect(h.conversation.getState()).toMatchObject({ compactedSummary: 'earlier', compactionCursor: 4 });

    h.conversation.open('b', null);
    h.conversation.open('a', 's');
    expect(h.transcript()).toHaveLength(2);
    expect(h.getSession).toHaveBeenCalledTimes(2);
    h.conversation.open('a', 's', 1);
    expect(h.getSession).toHaveBeenCalledTimes(3);
  });

  it('reloads past the cache and keeps the transcript when the daemon has no messages', async () => {
    const h = harness({ session: { messages: [{ role: 'User', content: 'stored', index: 0 }] } });
    h.conversation.open('a', 's');
    await vi.waitFor(() => expect(h.transcript()).toHaveLength(1));
    h.getSession.mockResolvedValueOnce({ messages: [{ role: 'User', content: 'stored', index: 0 }, { role: 'Assistant', content: 'new', index: 1 }] });
    await h.conversation.reloadHistory();
    expect(h.getSession).toHaveBeenLastCalledWith('a', 's', true);
    expect(h.transcript().map((entry) => entry.content)).toEqual(['stored', 'new']);
    h.getSession.mockResolvedValueOnce({ messages: [] });
    await h.conversation.reloadHistory();
    expect(h.transcript()).toHaveLength(2);
  });

  it('leaves a named session that the daemon no longer has, and toasts other failures', async () => {
    const h = harness();
    h.getSession.mockRejectedValueOnce(new ApiError(404, 'not_found', 'gone'));
    h.conversation.open('a', 'old');
    await vi.waitFor(() => expect(h.callbacks.onSessionGone).toHaveBeenCalledWith('a', 'old'));
    expect(h.callbacks.onError).not.toHaveBeenCalled();

    h.getSession.mockRejectedValueOnce(new ApiError(500, 'internal', 'broken'));
    h.conversation.open('a', null);
    await vi.waitFor(() => expect(h.callbacks.onError).toHaveBeenCalledWith('[500] broken'));
  });

  it('applies a reply that arrives after switching agents to the old agent’s cached transcript', async () => {
    let resolve: (answer: MessageAnswer) => void = () => {};
    const h = harness();
    h.sendMessage.mockImplementationOnce(() => new Promise((done) => (resolve = done)));
    h.conversation.open('a', null);
    h.conversation.send('question');
    h.conversation.open('b', null);
    resolve({ response: 'answer for a' });
    await vi.waitFor(() => expect(h.conversation.cache.get('a:')?.[1]?.content).toBe('answer for a'));
    expect(h.transcript()).toEqual([]);
  });
});

describe('queue and steer while a turn runs', () => {
  it('sends the queued message when the turn ends, and refuses a second one', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('first');
    expect(h.conversation.queue('next')).toBe(true);
    expect(h.conversation.queue('another')).toBe(false);
    socket.frame({ type: 'response', content: 'done' });
    expect(socket.sent.map((frame) => frame.content)).toEqual(['first', 'next']);
    expect(h.conversation.getState().queued).toBeNull();
  });

  it('keeps the queued message when the first turn moves the conversation to its new session', async () => {
    const h = harness();
    const socket = await connected(h);
    h.conversation.send('first');
    h.conversation.queue('next');
    socket.frame({ type: 'response', content: 'done', session_id: 'new' });
    expect(h.callbacks.onSessionAdopted).toHaveBeenCalledWith('a', 'new');
    expect(socket.sent).toHaveLength(1);
    h.conversation.open('a', 'new');
    expect(h.callbacks.onError).not.toHaveBeenCalled();
    expect(h.transcript().map((entry) => entry.content)).toEqual(['first', 'done']);
    h.socket().open();
    expect(h.socket().sent).toEqual([expect.objectContaining({ type: 'message', content: 'next' })]);
    expect(h.transcript().map((entry) => entry.content)).toEqual(['first', 'done', 'next', '']);
  });

  it('discards the queued message with a toast when the target changes', async () => {
    const h = harness();
    await connected(h);
    h.conversation.send('first');
    h.conversation.queue('next');
    h.conversation.open('b', null);
    expect(h.conversation.getState().queued).toBeNull();
    expect(h.callbacks.onError).toHaveBeenCalledWith('Queued message discarded — the target changed');
  });

  it.each([
    ['injected', async () => ({ injected: true }), 'sent', null],
    ['refused by the daemon', async () => ({ injected: false }), 'queued', 'x'],
    ['back-pressure', async () => Promise.reject(new ApiError(503, 'backpressure', 'busy')), 'queued', 'x'],
    ['another failure', async () => Promise.reject(new ApiError(500, 'internal', 'broken')), 'failed', null],
  ] as const)('steers: %s', async (_name, inject, outcome, queuedText) => {
    const h = harness({ inject });
    await connected(h);
    h.conversation.send('first');
    expect(await h.conversation.steer(' x ', 'sess')).toBe(outcome);
    expect(h.conversation.getState().queued?.text ?? null).toBe(queuedText);
  });

  it('queues instead of steering without an effective session, and fails when the queue is full', async () => {
    const inject = vi.fn(async () => ({ injected: true }));
    const h = harness({ inject });
    await connected(h);
    h.conversation.send('first');
    expect(await h.conversation.steer('a', null)).toBe('queued');
    expect(await h.conversation.steer('b', null)).toBe('failed');
    expect(inject).not.toHaveBeenCalled();
    expect(h.callbacks.onError).toHaveBeenCalledWith("Couldn't steer the running turn");
  });
});
