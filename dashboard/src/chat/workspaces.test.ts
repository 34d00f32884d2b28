import { describe, expect, it } from 'vitest';
import { groupSessions, readCollapsed, validWorkspaceName, workspacesOf } from './workspaces';

const workspaces = workspacesOf([{ id: 'w1', name: 'Research' }, { id: 'w0', name: 'General', is_default: true }, { name: 'no id' }]);

describe('chat workspaces', () => {
  it('puts sessions of unknown workspaces in the default one, pinned first then newest', () => {
    const groups = groupSessions(
      [
        { session_id: 'a', workspace_id: 'w1', created_at: '2026-01-01' },
        { session_id: 'b', workspace_id: 'gone', created_at: '2026-01-02' },
        { session_id: 'c', created_at: '2026-01-03' },
        { session_id: 'd', workspace_id: 'w0', created_at: '2026-01-01', pinned: true },
      ],
      workspaces,
    );
    expect(groups.map((group) => [group.workspace.id, group.sessions.map((session) => session.session_id)])).toEqual([
      ['w1', ['a']],
      ['w0', ['d', 'c', 'b']],
    ]);
  });

  it('accepts names of letters, digits, blanks, "_" and "-" up to 128 characters, unique', () => {
    expect(['Notes', ' Заметки 2 ', 'a_b-c', 'x'.repeat(128)].every((name) => validWorkspaceName(name, workspaces))).toBe(true);
    expect(['', '   ', 'a/b', 'x'.repeat(129), 'research'].some((name) => validWorkspaceName(name, workspaces))).toBe(false);
    expect(readCollapsed('["w1",3]')).toEqual(['w1']);
    expect(readCollapsed('{')).toEqual([]);
  });
});
