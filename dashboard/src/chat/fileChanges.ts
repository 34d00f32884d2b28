// What the agent's file-writing tools changed, read from the transcript:
// one change per tool call, the session's deliverables merged by path, and
// the work dock's height rule.

import { type DiffLine, lineDiff } from '../lib/views';
import type { ChatEntry, ToolEntry } from './transcript';

export interface FileChange {
  path: string;
  added: number;
  removed: number;
  lines: DiffLine[];
}

export interface Deliverable extends FileChange {
  /** How many assistant entries touched the path. */
  turns: number;
}

const WRITING_TOOLS = ['file_write', 'write_file', 'file_edit', 'edit_file', 'apply_patch'];
const PATCH_TOOLS = new Set(['apply_patch', 'apply_patch_ext']);
const HEADER_PREFIXES = ['+++', '---', '@@', '***', 'diff '];

/** True for the tools whose calls change a file (and their "_ext" variants). */
export const isFileWritingTool = (name: string) => WRITING_TOOLS.some((tool) => name === tool || name === `${tool}_ext`);

function inputObject(input: unknown): Record<string, unknown> | null {
  let value = input;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

const firstText = (input: Record<string, unknown>, keys: string[]) => {
  for (const key of keys) if (typeof input[key] === 'string') return input[key] as string;
  return undefined;
};

function patchLines(patch: string): DiffLine[] {
  const out: DiffLine[] = [];
  for (const line of patch.split('\n')) {
    if (HEADER_PREFIXES.some((prefix) => line.startsWith(prefix))) continue;
    if (line.startsWith('+')) out.push({ kind: 'add', text: line.slice(1) });
    else if (line.startsWith('-')) out.push({ kind: 'remove', text: line.slice(1) });
    else if (line.startsWith(' ')) out.push({ kind: 'context', text: line.slice(1) });
  }
  return out;
}

const counted = (path: string, lines: DiffLine[]): FileChange => ({
  path,
  lines,
  added: lines.filter((line) => line.kind === 'add').length,
  removed: lines.filter((line) => line.kind === 'remove').length,
});

/** The change one tool call made, or null when it is no file-writing call, it failed, or its patch holds no lines. */
export function fileChangeOf(tool: ToolEntry): FileChange | null {
  // A refused or failed write changed nothing; showing its input as a change would mislead.
  if (!isFileWritingTool(tool.name) || tool.is_error) return null;
  const input = inputObject(tool.input);
  if (input === null) return null;
  const path = typeof input.path === 'string' ? input.path : typeof input.file_path === 'string' ? input.file_path : '';
  if (PATCH_TOOLS.has(tool.name)) {
    const lines = patchLines(firstText(input, ['patch', 'content', 'text']) ?? '');
    return lines.length === 0 ? null : counted(path, lines);
  }
  let after = firstText(input, ['content', 'new_string', 'newText', 'new_content', 'text']);
  if (after === undefined && input.content !== undefined) after = JSON.stringify(input.content);
  const before = firstText(input, ['old_string', 'oldText', 'old_content', 'before']) ?? '';
  return counted(path, lineDiff(before, after ?? ''));
}

/** Every file change of one entry, in call order. */
export const fileChangesOfEntry = (entry: ChatEntry): FileChange[] =>
  (entry.tools ?? []).flatMap((tool) => {
    const change = fileChangeOf(tool);
    return change ? [change] : [];
  });

/** The session's files: merged by path in order of first appearance, the latest change winning, each entry counted once. */
export function deliverablesOf(transcript: ChatEntry[]): Deliverable[] {
  const byPath = new Map<string, Deliverable>();
  for (const entry of transcript) {
    if (entry.role !== 'assistant') continue;
    const touched = new Set<string>();
    for (const change of fileChangesOfEntry(entry)) {
      const known = byPath.get(change.path);
      const turns = (known?.turns ?? 0) + (touched.has(change.path) ? 0 : 1);
      touched.add(change.path);
      byPath.set(change.path, { ...change, turns });
    }
  }
  return [...byPath.values()];
}

/** The entry the diff tab reviews: the chosen one, else the latest assistant entry with file changes. */
export function reviewedEntry(transcript: ChatEntry[], chosenId: string | null): ChatEntry | null {
  const chosen = chosenId === null ? undefined : transcript.find((entry) => entry.id === chosenId);
  if (chosen) return chosen;
  for (let index = transcript.length - 1; index >= 0; index -= 1) {
    const entry = transcript[index];
    if (entry.role === 'assistant' && fileChangesOfEntry(entry).length > 0) return entry;
  }
  return null;
}

export const DOCK_MIN_HEIGHT = 160;
export const DOCK_MAX_HEIGHT = 704;
export const DOCK_DEFAULT_HEIGHT = 320;
const DOCK_SHARE = 0.6;
const DOCK_STEP = 4;

/** The dock height for a request inside a parent of `parentHeight` px: clamped, then rounded to a multiple of 4. */
export function clampDockHeight(requested: number, parentHeight: number): number {
  const lower = Math.min(DOCK_MIN_HEIGHT, parentHeight);
  const upper = Math.max(lower, Math.min(DOCK_MAX_HEIGHT, Math.floor(parentHeight * DOCK_SHARE)));
  const wanted = Number.isFinite(requested) ? requested : lower;
  return Math.round(Math.min(upper, Math.max(lower, wanted)) / DOCK_STEP) * DOCK_STEP;
}
