import { describe, expect, it } from 'vitest';
import type { SocketLike } from '../chat/chatSocket';
import { MAX_PENS, Screen, findLine, keyToInput, paletteColour, penStyle } from './screen';
import { type ConnectionState, TerminalConnection, clampSize, reconnectWait, terminalSocketPath } from './terminalConnection';
import { moveTab, orderTabs, readFontSize, readTabOrder, shownActive, showWindowCount, stepFontSize, validWindowName, windowsOf } from './windows';

class FakeSocket implements SocketLike {
  readyState = 0;
  sent: unknown[] = [];
  closed = false;
  onopen: ((event: unknown) => void) | null = null;
  onclose: ((event: { code: number; reason?: string }) => void) | null = null;
  onmessage: ((event: { data: unknown }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(readonly path: string) {}
  send(data: string) {
    this.sent.push(JSON.parse(data));
  }
  close() {
    this.closed = true;
    this.readyState = 3;
  }
  open() {
    this.readyState = 1;
    this.onopen?.({});
  }
  frame(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) });
  }
  drop(code: number, reason = '') {
    this.readyState = 3;
    this.onclose?.({ code, reason });
  }
}

function harness(radurId?: string) {
  const sockets: FakeSocket[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const out: string[] = [];
  const states: ConnectionState[] = [];
  const opened: boolean[] = [];
  let now = 0;
  const connection = new TerminalConnection(
    {
      open: (path) => {
        const socket = new FakeSocket(path);
        sockets.push(socket);
        return socket;
      },
      setTimer: (run, ms) => timers.push({ run, ms }),
      clearTimer: () => undefined,
      now: () => now,
      random: () => 0,
    },
    {
      write: (text) => out.push(text),
      started: (shell, pid) => `started ${shell} ${pid}`,
      exited: (code) => `exited ${String(code)}`,
      changed: (state) => states.push(state),
      opened: (reconnected) => opened.push(reconnected),
    },
    radurId,
  );
  const last = () => sockets[sockets.length - 1];
  const fire = () => timers.shift()!.run();
  return { connection, sockets, timers, out, opened, last, fire, state: () => connection.current(), advance: (ms: number) => (now += ms) };
}

describe('terminal connection', () => {
  it('sends the size on open, turns frames into screen text and ignores what is not JSON', () => {
    const h = harness('agent-1');
    h.connection.resize(120.7, 40.2);
    h.connection.connect();
    expect(h.last().path).toBe('/api/terminal/ws?cols=120&rows=40&radur_id=agent-1');
    h.last().open();
    expect(h.last().sent).toEqual([{ type: 'resize', cols: 120, rows: 40 }]);
    h.last().frame({ type: 'started', shell: '/bin/bash', pid: 42, isRoot: true });
    h.last().frame({ type: 'output', data: 'plain' });
    h.last().frame({ type: 'output', data: btoa('\xc3\xa9t\xc3\xa9'), binary: true });
    h.last().frame({ type: 'output', data: '%%%', binary: true });
    h.last().frame('not json');
    h.last().frame({ type: 'exit', code: 0 });
    expect(h.out).toEqual(['started /bin/bash 42\r\n', 'plain', 'été', '%%%', '\r\nexited 0\r\n']);
    expect(h.state().isRoot).toBe(true);
    h.connection.input('ls\r');
    expect(h.last().sent.at(-1)).toEqual({ type: 'input', data: 'ls\r' });
  });

  it('gives up after a shell that dies at launch twice instead of reconnecting ten times', () => {
    const h = harness();
    h.connection.connect();
    for (let round = 0; round < 2; round += 1) {
      h.last().open();
      h.last().frame({ type: 'started', shell: 'sh', pid: 1 });
      h.advance(500);
      h.last().frame({ type: 'exit', code: 127 });
      h.last().drop(1000);
      if (round === 0) h.fire();
    }
    expect(h.state().banner).toEqual({ kind: 'fast_exit' });
    expect(h.timers).toHaveLength(0);
    expect(h.sockets).toHaveLength(2);
  });

  it('treats policy and application close codes as final, with their reason', () => {
    for (const [code, reason, banner] of [
      [4403, 'origin refused', { kind: 'closed', reason: 'origin refused' }],
      [1011, '', { kind: 'closed', reason: null }],
    ] as const) {
      const h = harness();
      h.connection.connect();
      h.last().open();
      h.advance(10_000);
      h.last().drop(code, reason);
      expect(h.state().banner).toEqual(banner);
      expect(h.timers).toHaveLength(0);
    }
  });

  it('backs off between reconnects, stops at ten, and says it reconnected', () => {
    const h = harness();
    h.connection.connect();
    h.last().open();
    h.advance(10_000);
    h.last().drop(1006);
    expect(h.state().reconnects).toBe(1);
    expect(h.timers[0].ms).toBe(2_000);
    h.fire();
    h.last().open();
    expect(h.opened).toEqual([false, true]);
    expect(h.state().reconnects).toBe(0);
    // Sockets that never open: each failure waits longer, up to the cap.
    const waits: number[] = [];
    h.last().drop(1006);
    for (let i = 0; i < 10; i += 1) {
      waits.push(h.timers[0].ms);
      h.fire();
      h.last().drop(1006);
    }
    expect(waits.slice(0, 5)).toEqual([2_000, 4_000, 8_000, 16_000, 30_000]);
    expect(h.state().banner).toEqual({ kind: 'max_reconnects' });
    expect(h.timers).toHaveLength(0);
  });

  it('ignores a replaced socket and tells the shell before a disconnect', () => {
    const h = harness();
    h.connection.connect();
    const first = h.last();
    h.connection.connect();
    // The replaced socket is closed once its handshake ends, and nothing it says reaches the screen.
    expect(first.closed).toBe(false);
    first.open();
    expect(first.closed).toBe(true);
    first.frame({ type: 'output', data: 'stale' });
    expect(h.out).toEqual([]);
    h.last().open();
    h.connection.disconnect();
    expect(h.sockets[1].sent.at(-1)).toEqual({ type: 'close' });
    expect(h.sockets[1].closed).toBe(true);
    expect(h.state().phase).toBe('disconnected');
    expect(h.timers).toHaveLength(0);
  });

  it('returns to the window active before a reconnect, and sends nothing while disconnected', () => {
    const h = harness();
    expect(h.connection.switchWindow('@2')).toBe(false);
    h.connection.connect();
    h.last().open();
    h.last().frame({ type: 'active_window', window_id: '@3' });
    h.connection.disconnect();
    h.connection.connect();
    h.last().open();
    expect(h.last().sent).toEqual([
      { type: 'resize', cols: 80, rows: 24 },
      { type: 'switch_window', window: '@3' },
    ]);
  });

  it('clamps sizes and refuses sizes that are not finite', () => {
    expect(clampSize(0.5, 9_999)).toEqual({ cols: 1, rows: 500 });
    expect(clampSize(5_000, 24.9)).toEqual({ cols: 1_000, rows: 24 });
    expect(clampSize(Number.NaN, 24)).toBeNull();
    expect(clampSize(80, Number.POSITIVE_INFINITY)).toBeNull();
    expect(reconnectWait(3, () => 0.5)).toBe(16_500);
    expect(terminalSocketPath({ cols: 1, rows: 2 })).toBe('/api/terminal/ws?cols=1&rows=2');
  });
});

describe('terminal screen', () => {
  it('overwrites after a carriage return, backs up, and erases to the end of the line', () => {
    const screen = new Screen();
    screen.write('hello world\rHE');
    screen.write('\x1b[K\r\nab\bc\n');
    expect(screen.lines).toEqual(['HE', 'ac', '']);
  });

  it('scrolls only the scroll region, keeping a status line in place', () => {
    const screen = new Screen(3);
    screen.write('\x1b[3;1Hstatus\x1b[1;2r\x1b[1;1Ha\r\nb\r\nc');
    expect(screen.lines).toEqual(['b', 'c', 'status']);
  });

  it('colours text by SGR, also when a sequence is split across frames, and drops titles', () => {
    const screen = new Screen();
    screen.write('\x1b]0;title\x07\x1b[1;3');
    screen.write('2mgreen\x1b[0m text');
    expect(screen.text()).toBe('green text');
    expect(screen.runs(0)).toEqual([
      { text: 'green', pen: { bold: true, fg: 2 } },
      { text: ' text', pen: null },
    ]);
  });

  it('reads bright, 256-colour, 24-bit and inverse pens, and keeps cells with their text through edits', () => {
    const screen = new Screen();
    screen.write('\x1b[91;44ma\x1b[38;5;208mb\x1b[38;2;1;2;3;7mc\x1b[27;39;49md\x1b[mplain');
    expect(screen.runs(0).map((run) => [run.text, run.pen])).toEqual([
      ['a', { fg: 9, bg: 4 }],
      ['b', { fg: 208, bg: 4 }],
      ['c', { fg: '#010203', bg: 4, inverse: true }],
      ['dplain', null],
    ]);
    expect(penStyle({ fg: 208 })).toEqual({ color: '#ff8700' });
    expect(penStyle({ fg: 1, inverse: true })).toEqual({ color: '#0d1117', backgroundColor: '#ff7b72' });
    expect([paletteColour(15), paletteColour(232), paletteColour(255)]).toEqual(['#f0f6fc', '#080808', '#eeeeee']);
    // Deleting a character and erasing to the end move and cut the cells with the text.
    screen.write('\r\x1b[P\x1b[4C\x1b[K');
    expect(screen.runs(0).map((run) => run.text)).toEqual(['b', 'c', 'dp']);
    // A colour code without its values, or with values out of range, leaves the pen as it was.
    const odd = new Screen();
    odd.write('\x1b[38;5;300mx\x1b[38;2;1mz\x1b[38m!');
    expect(odd.runs(0)).toEqual([{ text: 'xz!', pen: null }]);
  });

  it('stops remembering new pens at the limit instead of growing', () => {
    const screen = new Screen();
    for (let i = 0; i < MAX_PENS + 50; i += 1) screen.write(`\x1b[38;2;${i % 256};${Math.floor(i / 256)};0mx`);
    const runs = screen.runs(0);
    expect(runs.at(-1)?.pen).toBeNull();
    expect(runs.filter((run) => run.pen !== null).length).toBe(MAX_PENS - 1);
  });

  it('clears the visible rows and keeps at most the scroll-back', () => {
    const screen = new Screen(2);
    screen.write('a\r\nb\r\nc\x1b[2J\x1b[Hx');
    expect(screen.lines).toEqual(['a', 'x', '']);
    const long = new Screen();
    long.write('line\n'.repeat(6_000));
    expect(long.lines.length).toBe(5_000);
    // A stray escape with no end cannot grow without bound.
    long.write(`\x1b[${'1;'.repeat(1_000)}`);
    long.write('ok');
    expect(long.lines.at(-1)).toContain('ok');
  });

  it('maps keys to what a terminal sends, leaving copy and paste to the browser', () => {
    const key = (k: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; metaKey: boolean }> = {}) =>
      keyToInput({ key: k, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods });
    expect([key('a'), key('Enter'), key('Backspace'), key('ArrowUp'), key('c', { ctrlKey: true }), key('x', { altKey: true })]).toEqual([
      'a',
      '\r',
      '\x7f',
      '\x1b[A',
      '\x03',
      '\x1bx',
    ]);
    expect(key('C', { ctrlKey: true, shiftKey: true })).toBeNull();
    expect(key('Shift')).toBeNull();
    expect(key('v', { metaKey: true })).toBeNull();
  });

  it('finds lines forward and backward, wrapping round', () => {
    const lines = ['alpha', 'beta', 'Alpha two'];
    expect(findLine(lines, 'alpha', -1)).toBe(0);
    expect(findLine(lines, 'alpha', 0)).toBe(2);
    expect(findLine(lines, 'alpha', 0, true)).toBe(2);
    expect(findLine(lines, 'gamma', 0)).toBe(-1);
  });
});

describe('terminal window tabs', () => {
  const windows = windowsOf({ windows: [{ id: '@1', name: 'one' }, { id: '@2', name: 'two', active: true }, { id: '@3', name: 'three' }, { name: 'no id' }] });

  it('keeps the stored order for listed windows and appends new ones', () => {
    expect(windows.map((w) => w.id)).toEqual(['@1', '@2', '@3']);
    expect(orderTabs(['@3', '@9', '@1'], windows).map((w) => w.id)).toEqual(['@3', '@1', '@2']);
    expect(readTabOrder('not json')).toEqual([]);
    expect(readTabOrder('{"a":1}')).toEqual([]);
    expect(moveTab(['a', 'b', 'c'], 'a', 'c')).toEqual(['b', 'c', 'a']);
    expect(moveTab(['a', 'b', 'c'], 'c', 'a')).toEqual(['c', 'a', 'b']);
  });

  it('shows the unconfirmed pick, else the reported window, else the listed active one', () => {
    expect(shownActive(windows, '@3', '@1')).toBe('@3');
    expect(shownActive(windows, null, '@1')).toBe('@1');
    expect(shownActive(windows, '@gone', null)).toBe('@2');
    expect(shownActive([], null, null)).toBeNull();
  });

  it('accepts tmux names of 1 to 64 characters without bars or control characters', () => {
    expect(['a', 'x'.repeat(64), 'логи'].every(validWindowName)).toBe(true);
    expect(['', 'a|b', 'x'.repeat(65), 'tab\there', 'a\u0085'].some(validWindowName)).toBe(false);
  });

  it('shows the count near the limit and keeps the font size within bounds', () => {
    expect([13, 14, 16].map((n) => showWindowCount(n, 16))).toEqual([false, true, true]);
    expect(showWindowCount(2, 3)).toBe(true);
    expect([readFontSize('15'), readFontSize('9'), readFontSize('21'), readFontSize('x'), readFontSize(null)]).toEqual([15, 13, 13, 13, 13]);
    expect([stepFontSize(10, -1), stepFontSize(20, 1), stepFontSize(12, 1)]).toEqual([10, 20, 13]);
  });
});
