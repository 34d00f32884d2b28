import { describe, expect, it } from 'vitest';
import { newTriggerBody, scheduleTitle, sortedSchedules, triggerEditBody } from './SchedulerPage';
import { operatorButtons } from './WorkflowsPage';

describe('scheduler page bodies', () => {
  it.each([
    [{ prompt: 'p', maxFires: '3', cooldown: '', sessionMode: '', target: '' }, { prompt_template: 'p', max_fires: 3, cooldown_secs: null, session_mode: null, target_radur_id: null }],
    [{ prompt: 'p', maxFires: '', cooldown: '30', sessionMode: 'new', target: 'a1' }, { prompt_template: 'p', max_fires: 0, cooldown_secs: 30, session_mode: 'new', target_radur_id: 'a1' }],
  ])('a trigger edit sends blanks as null (%#)', (fields, body) => {
    expect(triggerEditBody(fields)).toEqual(body);
  });

  it.each([
    [{ agent: 'a', pattern: '"lifecycle"', prompt: 'hi', maxFires: '0', target: '' }, { radur_id: 'a', pattern: 'lifecycle', prompt_template: 'hi' }],
    [
      { agent: 'a', pattern: '{"radur_spawned":{"name_pattern":"w-*"}}', prompt: '', maxFires: '2', target: 'b' },
      { radur_id: 'a', pattern: { radur_spawned: { name_pattern: 'w-*' } }, prompt_template: '', max_fires: 2, target_radur_id: 'b' },
    ],
    [{ agent: 'a', pattern: '{not json', prompt: '', maxFires: '0', target: '' }, null],
  ])('a new trigger omits max fires of 0 and refuses a pattern that is not JSON (%#)', (fields, body) => {
    expect(newTriggerBody(fields)).toEqual(body);
  });

  it('titles and orders schedules', () => {
    expect(scheduleTitle({ id: '0123456789abcdef' })).toBe('01234567…');
    expect(scheduleTitle({ id: 'x', description: 'Nightly' })).toBe('Nightly');
    const rows = sortedSchedules([
      { id: 'old', created_at: '2026-01-01T00:00:00Z' },
      { id: 'new', created_at: '2026-05-01T00:00:00Z' },
    ]);
    expect(rows.map((row) => row.id)).toEqual(['new', 'old']);
  });
});

describe('operator actions', () => {
  it('offers a button per known action and ignores the rest', () => {
    expect(operatorButtons(['approve', 'reject', 'edit', 'freeform_input', { provide_input: { field: 'title' } }, 'explode', { other: {} }])).toEqual([
      { action: 'approve', needsText: false },
      { action: 'reject', needsText: false },
      { action: 'edit', needsText: true },
      { action: 'freeform_input', needsText: true },
      { action: 'provide_input', field: 'title', needsText: true },
    ]);
  });
});

describe('editor template browser', () => {
  it('sends number parameters as numbers, the rest as text, defaults when untouched and blanks left out', async () => {
    const { templateParameterValues, parameterStartText } = await import('./CanvasTemplates');
    const param = (name: string, param_type: string, value?: unknown) => ({ name, description: '', param_type, required: false, default: value });
    const params = [param('count', 'number', 3), param('topic', 'string', 'news'), param('ratio', 'number'), param('note', 'string'), param('depth', 'integer', 2), param('opts', 'object', { a: 1 })];
    expect(templateParameterValues(params, { ratio: 'abc', note: '  ', depth: ' 7 ' })).toEqual({ count: 3, topic: 'news', depth: 7, opts: '{"a":1}' });
    expect([parameterStartText(param('x', 'string', null)), parameterStartText(param('y', 'number', 0))]).toEqual(['', '0']);
  });
});
