import { describe, expect, it } from 'vitest';
import { clampDockHeight, deliverablesOf, fileChangeOf, reviewedEntry } from './fileChanges';
import type { ChatEntry, ToolEntry } from './transcript';

const tool = (name: string, input: unknown): ToolEntry => ({ name, input, running: false, expanded: false, is_error: false, _call_id: `${name}-${Math.random()}` });
const assistant = (id: string, tools: ToolEntry[]): ChatEntry => ({ id, role: 'assistant', content: '', timestamp: new Date(0), tools });

describe('file changes of tool calls', () => {
  it('reads patches, writes and edits, and ignores other tools and unusable input', () => {
    const patch = fileChangeOf(tool('apply_patch', { path: 'a.txt', patch: '--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n same\n-old\n+new\n\\ No newline' }));
    expect(patch).toEqual({ path: 'a.txt', added: 1, removed: 1, lines: [{ kind: 'context', text: 'same' }, { kind: 'remove', text: 'old' }, { kind: 'add', text: 'new' }] });
    expect(fileChangeOf(tool('apply_patch_ext', JSON.stringify({ path: 'b', patch: '*** Begin\n--- a\n+++ b\n@@\ndiff x' })))).toBeNull();
    const edit = fileChangeOf(tool('edit_file', { file_path: 'c.rs', old_string: 'x\n', new_string: 'x\n' }));
    expect(edit).toMatchObject({ path: 'c.rs', added: 0, removed: 0 });
    expect(fileChangeOf(tool('write_file_ext', { path: 'd.json', content: { a: 1 } }))).toMatchObject({ added: 1, removed: 0, lines: [{ kind: 'add', text: '{"a":1}' }] });
    const refused = { ...tool('file_write', { path: 'x', content: 'y' }), is_error: true, result: 'Permission denied' };
    for (const other of [tool('shell_exec', { path: 'x', content: 'y' }), tool('file_write', 'not json'), tool('file_write', [1]), refused]) expect(fileChangeOf(other)).toBeNull();
  });

  it('shows a 5,000-line rewrite as every line removed and every line added', () => {
    const before = Array.from({ length: 5_000 }, (_, i) => `old ${i}`).join('\n');
    const after = Array.from({ length: 5_000 }, (_, i) => `new ${i}`).join('\n');
    const change = fileChangeOf(tool('file_edit', { path: 'big', old_content: before, new_content: after }));
    expect([change?.removed, change?.added, change?.lines[0].kind, change?.lines[5_000].kind]).toEqual([5_000, 5_000, 'remove', 'add']);
  });
});

describe('deliverables and review', () => {
  const first = assistant('e1', [tool('write_file', { path: 'a', content: 'one' }), tool('write_file', { path: 'a', content: 'one\ntwo' })]);
  const middle: ChatEntry = { id: 'u', role: 'user', content: 'again', timestamp: new Date(0) };
  const second = assistant('e2', [tool('write_file', { path: 'b', content: 'b' }), tool('edit_file', { path: 'a', old_string: 'one', new_string: 'uno' })]);
  const plain = assistant('e3', []);

  it('merges by path in order of first appearance, the later diff winning and each entry counted once', () => {
    const files = deliverablesOf([first, middle, second, plain]);
    expect(files.map((file) => [file.path, file.turns, file.added, file.removed])).toEqual([
      ['a', 2, 1, 1],
      ['b', 1, 1, 0],
    ]);
  });

  it('reviews the chosen entry, else the latest one with file changes', () => {
    expect(reviewedEntry([first, second, plain], null)?.id).toBe('e2');
    expect(reviewedEntry([first, second, plain], 'e1')?.id).toBe('e1');
    expect(reviewedEntry([plain], null)).toBeNull();
  });
});

describe('work dock height', () => {
  it.each([
    [1_000, 500, 300],
    [10, 500, 160],
    [5_000, 2_000, 704],
    [Number.NaN, 2_000, 160],
    [333, 2_000, 332],
    [320, 100, 100],
  ])('asked %d in a %d px page gives %d', (requested, parent, expected) => {
    expect(clampDockHeight(requested, parent)).toBe(expected);
  });
});
