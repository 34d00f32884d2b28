import { describe, expect, it } from 'vitest';
import {
  EMPTY_GOAL_DRAFT,
  buildGoalRows,
  editedGoalBody,
  goalSummary,
  newGoalBody,
  nextGoalStatus,
  parseTickInterval,
  progressForGoalStatus,
  runIndependentBatch,
} from './goals';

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

describe('goal forms', () => {
  it.each([
    ['', { ok: true, secs: null }],
    ['  ', { ok: true, secs: null }],
    ['1', { ok: true, secs: 1 }],
    [' 86400 ', { ok: true, secs: 86_400 }],
    ['0', { ok: false }],
    ['86401', { ok: false }],
    ['2.5', { ok: false }],
    ['-3', { ok: false }],
    ['1e3', { ok: false }],
  ])('reads the tick interval %j as %j', (text, parsed) => expect(parseTickInterval(text)).toEqual(parsed));

  it('sends only the set optional fields of a new goal, and nothing for a bad interval', () => {
    expect(newGoalBody({ ...EMPTY_GOAL_DRAFT, title: ' Ship ', radurId: 'a', verifyRadurId: 'b', evaluatorModel: 'm' })).toEqual({
      title: 'Ship',
      description: '',
      status: 'pending',
      progress: 0,
      loop_engineering: false,
      radur_id: 'a',
    });
    expect(newGoalBody({ ...EMPTY_GOAL_DRAFT, title: 'x', loopEngineering: true, verifyRadurId: ' b ', tick: '30' })).toMatchObject({
      loop_engineering: true,
      verify_radur_id: 'b',
      tick_interval_secs: 30,
    });
    expect(newGoalBody({ ...EMPTY_GOAL_DRAFT, title: 'x', tick: '0' })).toBeNull();
    expect(newGoalBody({ ...EMPTY_GOAL_DRAFT, title: '   ' })).toBeNull();
  });

  it('sends cleared fields of an edit as null and an unknown status as pending', () => {
    expect(editedGoalBody({ ...EMPTY_GOAL_DRAFT, title: 't', status: 'weird', progress: 140 })).toEqual({
      title: 't',
      description: '',
      status: 'pending',
      progress: 100,
      radur_id: null,
      loop_engineering: false,
      verify_radur_id: null,
      evaluator_model: null,
      tick_interval_secs: null,
    });
  });

  it('cycles the status pending, in progress, completed and back', () => {
    expect([nextGoalStatus('pending'), nextGoalStatus('in_progress'), nextGoalStatus('completed'), nextGoalStatus(undefined)]).toEqual([
      'in_progress',
      'completed',
      'pending',
      'in_progress',
    ]);
    expect([30, 70].map((progress) => progressForGoalStatus(nextGoalStatus('pending'), progress))).toEqual([50, 70]);
  });

  it('counts goals and rounds the overall progress', () => {
    expect(goalSummary([{ id: '1', status: 'completed' }, { id: '2', status: 'in_progress' }, { id: '3', status: 'odd' }])).toEqual({
      total: 3,
      pending: 1,
      inProgress: 1,
      completed: 1,
      percent: 33,
    });
    expect(goalSummary([]).percent).toBe(0);
  });

  it('runs every call of a batch even when one fails', async () => {
    const seen: number[] = [];
    const result = await runIndependentBatch([1, 2, 3], async (n) => {
      seen.push(n);
      if (n === 2) throw new Error('no');
    });
    expect(seen).toEqual([1, 2, 3]);
    expect(result).toEqual({ succeeded: 2, failed: 1, total: 3 });
  });
});
