import { describe, expect, it } from 'vitest';
import type { RadurSummary } from '../api/endpoints';
import { filterCounts, visibleAgents } from './agentList';
import { latestRootSession, pickerOrder } from './ChatPage';

const row = (id: string, name: string, extra: Partial<RadurSummary> = {}): RadurSummary => ({ id, name, state: 'Running', ...extra });

describe('agents page list', () => {
  const rows = [
    row('aa11', 'zeta', { last_active: '2026-01-03T00:00:00Z' }),
    row('bb22', 'alpha', { state: 'Suspended', last_active: '2026-01-09T00:00:00Z' }),
    row('cc33', 'beta', { last_active: '2026-01-05T00:00:00Z' }),
    row('dd44', 'hand-worker', { is_hand: true }),
  ];
  const names = (options: Partial<Parameters<typeof visibleAgents>[1]>) =>
    visibleAgents(rows, { search: '', filter: 'all', showHands: false, sort: 'name', ...options }).map((agent) => agent.name);

  it('sorts suspended agents last whatever the sort key', () => {
    expect(names({})).toEqual(['beta', 'zeta', 'alpha']);
    expect(names({ sort: 'last_active' })).toEqual(['beta', 'zeta', 'alpha']);
  });

  it('finds an agent by part of its id, hides hands unless shown, and counts per filter', () => {
    expect(names({ search: 'C33' })).toEqual(['beta']);
    expect(names({ filter: 'suspended' })).toEqual(['alpha']);
    expect(names({ showHands: true })).toContain('hand-worker');
    expect(filterCounts(rows, false)).toEqual({ all: 3, running: 2, suspended: 1 });
  });
});

describe('chat page', () => {
  it('orders the picker: auth problems last, then suspended, then by name', () => {
    const ordered = pickerOrder([
      row('1', 'b', { auth_status: 'missing' }),
      row('2', 'c', { state: 'suspended' }),
      row('3', 'd', { auth_status: 'configured' }),
      row('4', 'a'),
    ]);
    expect(ordered.map((agent) => agent.name)).toEqual(['a', 'd', 'c', 'b']);
  });

  it('takes the latest root session as the effective one', () => {
    expect(
      latestRootSession([
        { session_id: 'old', created_at: '2026-01-01T00:00:00Z' },
        { session_id: 'child', created_at: '2026-02-01T00:00:00Z', parent_session_id: 'old' },
        { session_id: 'new', created_at: '2026-01-15T00:00:00Z' },
      ]),
    ).toBe('new');
    expect(latestRootSession([{ session_id: 'x' }, { session_id: 'y' }])).toBe('x');
    expect(latestRootSession([])).toBeNull();
  });
});
