// A small text screen for the shell's output: printable text, carriage
// return, line feed, backspace, tab, and the cursor and erase sequences a
// shell prompt and line editor use. Colours and other escape sequences are
// read and dropped. An escape sequence split across two output frames is
// kept until its end arrives, bounded so that a stray ESC cannot grow it.

export const SCROLLBACK_LINES = 5_000;
const MAX_PENDING_ESCAPE = 256;
const TAB_WIDTH = 8;

export class Screen {
  lines: string[] = [''];
  row = 0;
  col = 0;
  private pending = '';
  // The scroll region (DECSTBM) as visible rows, 0-based and inclusive; null is the whole screen.
  private region: { top: number; bottom: number } | null = null;

  constructor(private rows = 24) {}

  setRows(rows: number): void {
    this.rows = Math.max(1, rows);
    this.region = null;
  }

  clear(): void {
    this.lines = [''];
    this.row = 0;
    this.col = 0;
  }

  text(): string {
    return this.lines.join('\n');
  }

  write(data: string): void {
    const input = this.pending + data;
    this.pending = '';
    let i = 0;
    while (i < input.length) {
      const char = input[i];
      if (char === '\x1b') {
        const end = escapeEnd(input, i);
        if (end === null) {
          const rest = input.slice(i);
          // An unfinished sequence waits for the next frame, unless it is already too long to be one.
          if (rest.length <= MAX_PENDING_ESCAPE) this.pending = rest;
          return;
        }
        this.escape(input.slice(i, end));
        i = end;
        continue;
      }
      if (char === '\r') this.col = 0;
      else if (char === '\n') this.lineFeed();
      else if (char === '\b') this.col = Math.max(0, this.col - 1);
      else if (char === '\t') this.put(' '.repeat(TAB_WIDTH - (this.col % TAB_WIDTH)));
      else if (char === '\f') this.clear();
      else if (char >= ' ' && char !== '\x7f') {
        // Printable text up to the next control character goes in at once.
        let j = i + 1;
        while (j < input.length && input[j] >= ' ' && input[j] !== '\x7f') j += 1;
        this.put(input.slice(i, j));
        i = j;
        continue;
      }
      i += 1;
    }
  }

  private put(text: string): void {
    const line = this.lines[this.row].padEnd(this.col, ' ');
    this.lines[this.row] = line.slice(0, this.col) + text + line.slice(this.col + text.length);
    this.col += text.length;
  }

  private lineFeed(): void {
    // Inside a scroll region (a multiplexer's pane above its status line) the region scrolls, not the screen.
    if (this.region && this.row === this.top() + this.region.bottom) {
      const top = this.top();
      while (this.lines.length < top + this.rows) this.lines.push('');
      this.lines.splice(top + this.region.top, 1);
      this.lines.splice(top + this.region.bottom, 0, '');
      return;
    }
    this.row += 1;
    if (this.row >= this.lines.length) this.lines.push('');
    if (this.lines.length > SCROLLBACK_LINES) {
      const drop = this.lines.length - SCROLLBACK_LINES;
      this.lines.splice(0, drop);
      this.row -= drop;
    }
  }

  /** The first line of the visible rows: cursor addressing counts from here. */
  private top(): number {
    return Math.max(0, this.lines.length - this.rows);
  }

  private escape(sequence: string): void {
    if (sequence[1] !== '[') return;
    const final = sequence[sequence.length - 1];
    const params = sequence.slice(2, -1).replace(/^\?/, '');
    const numbers = params.split(';').map((part) => Number.parseInt(part, 10));
    const n = (index: number, fallback: number) => (Number.isFinite(numbers[index]) ? numbers[index] : fallback);
    const line = this.lines[this.row];
    switch (final) {
      case 'A':
        this.row = Math.max(this.top(), this.row - n(0, 1));
        break;
      case 'B':
        this.row = Math.min(this.lines.length - 1, this.row + n(0, 1));
        break;
      case 'C':
        this.col += n(0, 1);
        break;
      case 'D':
        this.col = Math.max(0, this.col - n(0, 1));
        break;
      case 'G':
        this.col = Math.max(0, n(0, 1) - 1);
        break;
      case 'H':
      case 'f': {
        const top = this.top();
        while (this.lines.length < top + this.rows && this.lines.length < top + n(0, 1)) this.lines.push('');
        this.row = Math.min(this.lines.length - 1, top + Math.max(0, n(0, 1) - 1));
        this.col = Math.max(0, n(1, 1) - 1);
        break;
      }
      case 'K': {
        const mode = n(0, 0);
        if (mode === 0) this.lines[this.row] = line.slice(0, this.col);
        else if (mode === 1) this.lines[this.row] = ' '.repeat(Math.min(this.col, line.length)) + line.slice(this.col);
        else this.lines[this.row] = '';
        break;
      }
      case 'J': {
        const mode = n(0, 0);
        if (mode === 2 || mode === 3) {
          const top = this.top();
          // The scroll-back stays; the visible rows become blank, so cursor addressing keeps its origin.
          this.lines.splice(top);
          for (let i = 0; i < this.rows; i += 1) this.lines.push('');
          this.row = top;
          this.col = 0;
        } else if (mode === 0) {
          this.lines[this.row] = line.slice(0, this.col);
          this.lines.splice(this.row + 1);
        }
        break;
      }
      case 'r': {
        const top = n(0, 1) - 1;
        const bottom = Math.min(this.rows, n(1, this.rows)) - 1;
        this.region = top <= 0 && bottom >= this.rows - 1 ? null : bottom > top ? { top: Math.max(0, top), bottom } : null;
        this.row = this.top();
        this.col = 0;
        break;
      }
      case 'P':
        this.lines[this.row] = line.slice(0, this.col) + line.slice(this.col + n(0, 1));
        break;
      default:
        break;
    }
  }
}

/** Where the escape sequence starting at `start` ends (exclusive), or null when it is not complete yet. */
function escapeEnd(input: string, start: number): number | null {
  if (start + 1 >= input.length) return null;
  const kind = input[start + 1];
  if (kind === '[') {
    for (let i = start + 2; i < input.length; i += 1) {
      const code = input.charCodeAt(i);
      if (code >= 0x40 && code <= 0x7e) return i + 1;
    }
    return null;
  }
  if (kind === ']' || kind === 'P' || kind === '_' || kind === '^') {
    // Strings (window titles and the like) end at BEL or ESC \.
    for (let i = start + 2; i < input.length; i += 1) {
      if (input[i] === '\x07') return i + 1;
      if (input[i] === '\x1b' && input[i + 1] === '\\') return i + 2;
    }
    return null;
  }
  if (kind === '(' || kind === ')' || kind === '#') return start + 3 <= input.length ? start + 3 : null;
  return start + 2;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

const SPECIAL_KEYS: Record<string, string> = {
  Enter: '\r',
  Backspace: '\x7f',
  Tab: '\t',
  Escape: '\x1b',
  ArrowUp: '\x1b[A',
  ArrowDown: '\x1b[B',
  ArrowRight: '\x1b[C',
  ArrowLeft: '\x1b[D',
  Home: '\x1b[H',
  End: '\x1b[F',
  Insert: '\x1b[2~',
  Delete: '\x1b[3~',
  PageUp: '\x1b[5~',
  PageDown: '\x1b[6~',
};

/**
 * What a key sends to the shell, or null when the browser keeps it
 * (Ctrl+Shift+C and V copy and paste, modifier keys alone, Meta chords).
 */
export function keyToInput(event: KeyLike): string | null {
  if (event.metaKey) return null;
  if (event.ctrlKey && event.shiftKey && (event.key === 'C' || event.key === 'V' || event.key === 'c' || event.key === 'v')) return null;
  const special = SPECIAL_KEYS[event.key];
  if (special !== undefined) {
    if (event.key === 'Tab' && event.shiftKey) return '\x1b[Z';
    return event.altKey ? `\x1b${special}` : special;
  }
  if (event.key.length !== 1) return null;
  if (event.ctrlKey) {
    const code = event.key.toUpperCase().charCodeAt(0);
    if (code >= 0x40 && code <= 0x5f) return String.fromCharCode(code & 0x1f);
    if (event.key === ' ') return '\x00';
    return null;
  }
  return event.altKey ? `\x1b${event.key}` : event.key;
}

/** The index of the next line holding `query` (case-insensitive) after `from`, searching backward when asked; -1 when none. */
export function findLine(lines: string[], query: string, from: number, backward = false): number {
  if (query === '' || lines.length === 0) return -1;
  const needle = query.toLowerCase();
  for (let step = 1; step <= lines.length; step += 1) {
    const index = (((backward ? from - step : from + step) % lines.length) + lines.length) % lines.length;
    if (lines[index].toLowerCase().includes(needle)) return index;
  }
  return -1;
}
