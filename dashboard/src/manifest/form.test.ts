import { parse } from 'smol-toml';
import { describe, expect, it } from 'vitest';
import { emptyForm, readManifest, validateForm, writeManifest } from './form';

const roundTrip = (toml: string) => {
  const read = readManifest(toml);
  if (!read.ok) throw new Error(read.message);
  return { read, written: writeManifest(read.form, read.extras) };
};

describe('manifest form', () => {
  it('carries unknown top-level keys, unknown model keys and unknown tables through unchanged', () => {
    const toml = [
      'name = "writer"',
      'mystery = "kept"',
      'huge = 123456789012345678',
      '[model]',
      'provider = "openai"',
      'model = "gpt-4o"',
      'system_prompt = "Be brief."',
      'seed = 42',
      '[unknown_table]',
      'nested = { a = [1, 2] }',
      '',
    ].join('\n');
    const { read, written } = roundTrip(toml);
    expect(read.form.model.model).toBe('gpt-4o');
    const again = parse(written, { integersAsBigInt: 'asNeeded' }) as Record<string, unknown>;
    expect(again.mystery).toBe('kept');
    expect(again.huge).toBe(123456789012345678n);
    expect((again.model as Record<string, unknown>).seed).toBe(42);
    expect(again.unknown_table).toEqual({ nested: { a: [1, 2] } });
    expect(written.endsWith('\n')).toBe(true);
  });

  it('keeps an empty declared fallback list and writes none when the key is absent', () => {
    expect(roundTrip('name = "a"\nfallback_models = []\n').written).toMatch(/fallback_models = \[\s*\]/);
    expect(roundTrip('name = "a"\n').written).not.toContain('fallback_models');
    const refused = readManifest('name = "a"\nfallback_models = "x"\n');
    expect(refused).toEqual({ ok: false, message: 'fallback_models_not_an_array' });
  });

  it('answers a syntax error with its line and column and never throws', () => {
    const refused = readManifest('name = "a"\nbroken = \n');
    expect(refused.ok).toBe(false);
    if (!refused.ok) expect(refused.line).toBe(2);
    expect(readManifest('x'.repeat(1_000_001)).ok).toBe(false);
  });

  it('reads exec_policy aliases and writes the mode back as a string', () => {
    const { read, written } = roundTrip('name = "a"\nexec_policy = "unrestricted"\n');
    expect(read.form.exec_mode).toBe('full');
    expect(written).toContain('exec_policy = "full"');
  });

  it('writes unsigned texts canonically and a continuous schedule with its default interval', () => {
    const form = { ...emptyForm(), name: 'a', max_history_messages: '007' };
    expect(writeManifest(form)).toContain('max_history_messages = 7');
    const continuous = { ...form, schedule: { ...form.schedule, mode: 'continuous' as const, check_interval_secs: '' } };
    expect(writeManifest(continuous)).toMatch(/check_interval_secs = 300/);
    expect(validateForm(continuous)).toContain('schedule.check_interval_secs');
  });

  it('names the invalid fields', () => {
    const form = emptyForm();
    form.model.max_tokens = '4294967296';
    form.model.temperature = '2.5';
    form.schedule = { ...form.schedule, mode: 'periodic', cron: ' ' };
    expect(validateForm(form)).toEqual(['name', 'schedule.cron', 'model.max_tokens', 'model.temperature']);
    form.name = 'ok';
    form.model.max_tokens = '4294967295';
    form.model.temperature = '1';
    form.schedule.cron = '0 9 * * *';
    expect(validateForm(form)).toEqual([]);
  });

  it('drops keys that would reach the object prototype', () => {
    const read = readManifest('name = "a"\n[__proto__]\npolluted = true\n');
    expect(read.ok).toBe(true);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
