import { describe, expect, it } from 'vitest';
import { buildGoalRows, progressForGoalStatus } from './goals';

describe('goal helpers', () => {
  const goals = [
    { id: 'b', parent_id: 'a' },
    { id: 'a' },
    { id: 'c', parent_id: 'b' },
    { id: 'orphan', parent_id: 'gone' },
    { id: 'x', parent_id: 'y' },
    { id: 'y', parent_id: 'x' },
  ];

  it('places each goal once, depth first, children only under expanded goals', () => {
    expect(buildGoalRows(goals, null).map((row) => [row.goal.id, row.depth, row.hasChildren])).toEqual([
      ['a', 0, true],
      ['b', 1, true],
      ['c', 2, false],
      ['orphan', 0, false],
    ]);
    expect(buildGoalRows(goals, new Set(['a'])).map((row) => row.goal.id)).toEqual(['a', 'b', 'orphan']);
  });

  it('sets the progress a status implies', () => {
    expect([progressForGoalStatus('in_progress', 30), progressForGoalStatus('in_progress', 70), progressForGoalStatus('completed', 10), progressForGoalStatus('pending', 90)]).toEqual([50, 70, 100, 0]);
  });
});
