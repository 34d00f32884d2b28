import { describe, expect, it } from 'vitest';
import { approvalConflict, configFieldKind, configPath, editText, editValue, nonWritablePaths, reloadOutcome, writeOutcome } from './configEdit';

describe('configuration field edits', () => {
  it.each([
    [true, 'boolean'],
    [3, 'number'],
    [['a', 'b'], 'string[]'],
    [[], 'string[]'],
    [[{ a: 1 }], 'object'],
    [{ a: 1 }, 'object'],
    ['x', 'string'],
    [null, 'string'],
  ])('%j is edited as %s', (value, kind) => {
    expect(configFieldKind(value)).toBe(kind);
  });

  it.each([
    ['number', '', { value: null }],
    ['number', '2.5', { value: 2.5 }],
    ['number', 'abc', { invalid: true }],
    ['string', '', { value: null }],
    ['string', ' keep ', { value: ' keep ' }],
    ['string[]', ' a, ,b ,', { value: ['a', 'b'] }],
    ['object', '{"k": 1}', { value: { k: 1 } }],
    ['object', '{broken', { invalid: true }],
    ['object', '  ', { value: null }],
    ['boolean', 'false', { value: false }],
  ] as const)('a %s edit of %j writes %j', (kind, text, result) => {
    expect(editValue(kind, text)).toEqual(result);
  });

  it('starts editors from the current value and names paths', () => {
    expect(editText('string[]', ['a', 'b'])).toBe('a, b');
    expect(editText('number', null)).toBe('');
    expect(configPath('memory', 'decay_rate', false)).toBe('memory.decay_rate');
    expect(configPath('general', 'log_level', true)).toBe('log_level');
    // A table or list that is a section's whole value is written under its own name.
    expect(configPath('provider_urls', 'provider_urls', false, 'string_map')).toBe('provider_urls');
    expect(configPath('fallback_providers', 'fallback_providers', false, 'struct_list')).toBe('fallback_providers');
    expect(configPath('audit', 'retention', false, 'object')).toBe('audit.retention');
    expect(editText('number_map', { openai: 30 })).toBe('{\n  "openai": 30\n}');
    expect(editValue('struct_list', '[{"provider":"groq"}]')).toEqual({ value: [{ provider: 'groq' }] });
  });

  it.each([
    [true, ['shell_exec'], true],
    [true, [], false],
    [false, ['shell_exec'], false],
    [true, null, false],
    ['true', ['shell_exec'], false],
  ])('auto-approve %j with required %j contradicts: %s', (auto, required, conflict) => {
    expect(approvalConflict(auto, required)).toBe(conflict);
  });

  it.each([
    [{ status: 'applied' }, { key: 'config.saved', failed: false }],
    [{ status: 'no_changes' }, { key: 'config.saved', failed: false }],
    [{ status: 'applied_partial' }, { key: 'config.saved_restart', failed: false }],
    [{ status: 'applied', restart_required: true }, { key: 'config.saved_restart', failed: false }],
    [{ status: 'saved_reload_failed', reload_error: 'bad toml' }, { key: 'config.saved_reload_failed', failed: true, detail: 'bad toml' }],
  ])('answer %j reads as %j', (answer, outcome) => {
    expect(writeOutcome(answer)).toEqual(outcome);
  });
});

describe('configuration reloads and guards', () => {
  it.each([
    [{ status: 'applied' }, { key: 'config.reloaded', values: {} }],
    [{ status: 'partial', restart_reasons: ['network.listen_addr'] }, { key: 'config.reloaded_with', values: { status: 'partial', notes: ' — network.listen_addr' } }],
    [{ status: 'applied', warnings: ['channel down'], restart_required: true }, { key: 'config.reloaded_with', values: { status: 'applied', notes: ' — channel down' } }],
  ])('reload answer %j reads as %j', (answer, outcome) => {
    expect(reloadOutcome(answer)).toEqual(outcome);
  });

  it('reads the paths the dashboard may not change', () => {
    expect([...nonWritablePaths({ 'x-non-writable': ['api_key', 7, 'vault.path'] })]).toEqual(['api_key', 'vault.path']);
    expect(nonWritablePaths(null).size).toBe(0);
  });
});
