// A small text screen for the shell's output: printable text, carriage
// return, line feed, backspace, tab, the cursor and erase sequences a shell
// prompt and line editor use, and the SGR sequences that set colours, bold,
// dim, italic, underline and inverse. Other escape sequences are read and
// dropped. An escape sequence split across two output frames is kept until
// its end arrives, bounded so that a stray ESC cannot grow it.

export const SCROLLBACK_LINES = 5_000;
const MAX_PENDING_ESCAPE = 256;
const TAB_WIDTH = 8;
// Distinct pens a screen remembers; a program that cycles through more
// colours than this gets the plain pen for the rest instead of growing the table.
export const MAX_PENS = 1_024;

/** A colour: an index into the 256-colour palette, or a "#rrggbb" text for 24-bit colours. */
export type PenColour = number | string;

export interface Pen {
  fg?: PenColour;
  bg?: PenColour;
  bold?: boolean;
  dim?: boolean;
  italic?: boolean;
  underline?: boolean;
  inverse?: boolean;
}

/** A stretch of one line written with one pen; `pen` is null for the plain one. */
export interface Run {
  text: string;
  pen: Pen | null;
}

const PLAIN = 0;

export class Screen {
  lines: string[] = [''];
  // The pen of every cell, parallel to `lines`; a cell past the end of its row's list is plain.
  private cells: number[][] = [[]];
  private pens: Pen[] = [{}];
  private penIds = new Map<string, number>([['{}', PLAIN]]);
  private pen: Pen = {};
  private penId = PLAIN;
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
    this.cells = [[]];
    this.row = 0;
    this.col = 0;
  }

  text(): string {
    return this.lines.join('\n');
  }

  /** Line `index` cut where its pen changes. */
  runs(index: number): Run[] {
    const line = this.lines[index] ?? '';
    const cells = this.cells[index] ?? [];
    const out: Run[] = [];
    let start = 0;
    for (let i = 1; i <= line.length; i += 1) {
      if (i < line.length && (cells[i] ?? PLAIN) === (cells[start] ?? PLAIN)) continue;
      const id = cells[start] ?? PLAIN;
      out.push({ text: line.slice(start, i), pen: id === PLAIN ? null : this.pens[id] });
      start = i;
    }
    return out;
  }

  // Every change of the line list goes through these two, so that the cells follow the text.
  private setLine(row: number, text: string, cells: number[]): void {
    this.lines[row] = text;
    this.cells[row] = cells.length > text.length ? cells.slice(0, text.length) : cells;
  }

  private splice(start: number, remove: number, blanks = 0): void {
    const added = Array.from({ length: blanks }, () => '');
    this.lines.splice(start, remove, ...added);
    this.cells.splice(start, remove, ...added.map(() => []));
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
    const before = this.cells[this.row] ?? [];
    const joined = line.slice(0, this.col) + text + line.slice(this.col + text.length);
    // A row never written with a pen keeps no cells at all: plain output costs nothing extra.
    if (this.penId === PLAIN && before.length <= this.col) {
      this.setLine(this.row, joined, before);
    } else {
      const head = before.slice(0, this.col);
      // concat, not a spread into splice: one output frame may carry a very long line.
      const cells = head.concat(
        new Array<number>(this.col - head.length).fill(PLAIN),
        new Array<number>(text.length).fill(this.penId),
        before.slice(this.col + text.length),
      );
      this.setLine(this.row, joined, cells);
    }
    this.col += text.length;
  }

  private lineFeed(): void {
    // Inside a scroll region (a multiplexer's pane above its status line) the region scrolls, not the screen.
    if (this.region && this.row === this.top() + this.region.bottom) {
      const top = this.top();
      while (this.lines.length < top + this.rows) this.splice(this.lines.length, 0, 1);
      this.splice(top + this.region.top, 1);
      this.splice(top + this.region.bottom, 0, 1);
      return;
    }
    this.row += 1;
    if (this.row >= this.lines.length) this.splice(this.lines.length, 0, 1);
    if (this.lines.length > SCROLLBACK_LINES) {
      const drop = this.lines.length - SCROLLBACK_LINES;
      this.splice(0, drop);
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
    const cells = this.cells[this.row] ?? [];
    switch (final) {
      case 'm':
        this.selectGraphics(sequence.slice(2, -1));
        break;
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
        while (this.lines.length < top + this.rows && this.lines.length < top + n(0, 1)) this.splice(this.lines.length, 0, 1);
        this.row = Math.min(this.lines.length - 1, top + Math.max(0, n(0, 1) - 1));
        this.col = Math.max(0, n(1, 1) - 1);
        break;
      }
      case 'K': {
        const mode = n(0, 0);
        if (mode === 0) this.setLine(this.row, line.slice(0, this.col), cells.slice(0, this.col));
        else if (mode === 1) {
          const blank = Math.min(this.col, line.length);
          this.setLine(this.row, ' '.repeat(blank) + line.slice(this.col), new Array<number>(blank).fill(PLAIN).concat(cells.slice(this.col)));
        } else this.setLine(this.row, '', []);
        break;
      }
      case 'J': {
        const mode = n(0, 0);
        if (mode === 2 || mode === 3) {
          const top = this.top();
          // The scroll-back stays; the visible rows become blank, so cursor addressing keeps its origin.
          this.splice(top, this.lines.length - top, this.rows);
          this.row = top;
          this.col = 0;
        } else if (mode === 0) {
          this.setLine(this.row, line.slice(0, this.col), cells.slice(0, this.col));
          this.splice(this.row + 1, this.lines.length - this.row - 1);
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
        this.setLine(this.row, line.slice(0, this.col) + line.slice(this.col + n(0, 1)), cells.slice(0, this.col).concat(cells.slice(this.col + n(0, 1))));
        break;
      default:
        break;
    }
  }

  /** Applies one SGR parameter list ("1;31", "38;5;208", "38;2;255;0;0", empty for a reset) to the pen. */
  private selectGraphics(params: string): void {
    if (params.startsWith('?') || params.startsWith('>')) return;
    const codes = params === '' ? [0] : params.split(/[;:]/).map((part) => (part === '' ? 0 : Number.parseInt(part, 10)));
    let pen: Pen = { ...this.pen };
    for (let i = 0; i < codes.length; i += 1) {
      const code = codes[i];
      if (!Number.isFinite(code)) continue;
      if (code === 0) pen = {};
      else if (code === 1) pen.bold = true;
      else if (code === 2) pen.dim = true;
      else if (code === 3) pen.italic = true;
      else if (code === 4) pen.underline = true;
      else if (code === 7) pen.inverse = true;
      else if (code === 22) pen.bold = pen.dim = undefined;
      else if (code === 23) pen.italic = undefined;
      else if (code === 24) pen.underline = undefined;
      else if (code === 27) pen.inverse = undefined;
      else if (code >= 30 && code <= 37) pen.fg = code - 30;
      else if (code === 39) pen.fg = undefined;
      else if (code >= 40 && code <= 47) pen.bg = code - 40;
      else if (code === 49) pen.bg = undefined;
      else if (code >= 90 && code <= 97) pen.fg = code - 90 + 8;
      else if (code >= 100 && code <= 107) pen.bg = code - 100 + 8;
      else if (code === 38 || code === 48) {
        const [colour, used] = extendedColour(codes, i + 1);
        i += used;
        if (colour !== undefined) pen[code === 38 ? 'fg' : 'bg'] = colour;
      }
    }
    this.pen = pen;
    this.penId = this.idOf(pen);
  }

  private idOf(pen: Pen): number {
    const key = JSON.stringify(pen, Object.keys(pen).filter((name) => pen[name as keyof Pen] !== undefined).sort());
    const known = this.penIds.get(key);
    if (known !== undefined) return known;
    if (this.pens.length >= MAX_PENS) return PLAIN;
    this.pens.push(pen);
    this.penIds.set(key, this.pens.length - 1);
    return this.pens.length - 1;
  }
}

/** The colour of "5;n" or "2;r;g;b" at `at`, and how many codes it used. */
function extendedColour(codes: number[], at: number): [PenColour | undefined, number] {
  if (codes[at] === 5) {
    const index = codes[at + 1];
    return [Number.isInteger(index) && index >= 0 && index <= 255 ? index : undefined, 2];
  }
  if (codes[at] === 2) {
    const parts = codes.slice(at + 1, at + 4);
    if (parts.length < 3 || parts.some((part) => !Number.isInteger(part) || part < 0 || part > 255)) return [undefined, 1 + parts.length];
    return [`#${parts.map((part) => part.toString(16).padStart(2, '0')).join('')}`, 4];
  }
  return [undefined, 0];
}

// The emulator's colours: background and foreground, then black, red,
// green, yellow, blue, magenta, cyan and white, then their bright forms.
export const TERMINAL_BACKGROUND = '#0d1117';
export const TERMINAL_FOREGROUND = '#e6edf3';
export const ANSI_COLOURS = [
  '#21262d', '#ff7b72', '#3fb950', '#d29922', '#58a6ff', '#bc8cff', '#39c5cf', '#b1bac4',
  '#6e7681', '#ffa198', '#56d364', '#e3b341', '#79c0ff', '#d2a8ff', '#56d4dd', '#f0f6fc',
];
const CUBE_STEPS = [0, 95, 135, 175, 215, 255];

/** The CSS colour of a palette index (the 16 named colours, the 6×6×6 cube, the grey ramp) or a 24-bit colour. */
export function paletteColour(colour: PenColour): string {
  if (typeof colour === 'string') return colour;
  if (colour < 16) return ANSI_COLOURS[colour];
  if (colour < 232) {
    const cube = colour - 16;
    const hex = (value: number) => value.toString(16).padStart(2, '0');
    return `#${hex(CUBE_STEPS[Math.floor(cube / 36)])}${hex(CUBE_STEPS[Math.floor(cube / 6) % 6])}${hex(CUBE_STEPS[cube % 6])}`;
  }
  const grey = (8 + (colour - 232) * 10).toString(16).padStart(2, '0');
  return `#${grey}${grey}${grey}`;
}

/** The inline style of a pen: colours (swapped when inverse), weight, slant, underline and dimming. */
export function penStyle(pen: Pen): Record<string, string> {
  const fg = pen.fg === undefined ? TERMINAL_FOREGROUND : paletteColour(pen.fg);
  const bg = pen.bg === undefined ? undefined : paletteColour(pen.bg);
  const style: Record<string, string> = {};
  if (pen.inverse) {
    style.color = bg ?? TERMINAL_BACKGROUND;
    style.backgroundColor = fg;
  } else {
    if (pen.fg !== undefined) style.color = fg;
    if (bg !== undefined) style.backgroundColor = bg;
  }
  if (pen.bold) style.fontWeight = 'bold';
  if (pen.dim) style.opacity = '0.7';
  if (pen.italic) style.fontStyle = 'italic';
  if (pen.underline) style.textDecoration = 'underline';
  return style;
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
