import { describe, expect, it } from 'vitest';
import {
  EMPTY_TARGET_DRAFT,
  buildCron,
  describeCron,
  isValidCron,
  recogniseCron,
  shortCron,
  targetChip,
  targetFromDraft,
  targetSummary,
  webhookHostRefused,
  zoneChoices,
  zoneSuffix,
} from './cron';

describe('schedule dialog: recognising and rebuilding an expression', () => {
  it.each([
    ['*/15 * * * *', 'interval_min', { minutes: 15 }, '*/15 * * * *'],
    ['*/0 * * * *', 'interval_min', { minutes: 5 }, '*/5 * * * *'],
    ['0 */3 * * *', 'interval_hour', { hours: 3 }, '0 */3 * * *'],
    ['30 8 * * 1-5', 'weekday', { hour: 8, minute: 30 }, '30 8 * * 1-5'],
    ['0 9 * * 0', 'weekly', { weekday: 7 }, '0 9 * * 0'],
    ['0 9 * * 3', 'weekly', { weekday: 3 }, '0 9 * * 3'],
    ['0 9 15 * *', 'monthly', { day: 15 }, '0 9 15 * *'],
    // The month field is not examined: the month is lost on saving.
    ['0 9 1 6 *', 'monthly', { day: 1 }, '0 9 1 * *'],
    ['0 9 * * *', 'daily', { hour: 9, minute: 0 }, '0 9 * * *'],
    ['0 9 * *', 'custom', {}, '0 9 * *'],
    ['0,30 9-17 * * *', 'custom', {}, '0,30 9-17 * * *'],
  ])('%s opens on %s and saves unchanged as %s', (expr, kind, values, saved) => {
    const form = recogniseCron(expr);
    expect(form.kind).toBe(kind);
    expect(form).toMatchObject(values);
    expect(buildCron(form)).toBe(saved);
  });

  it('clamps what the tabs give', () => {
    const base = recogniseCron('0 9 * * *');
    expect(buildCron({ ...base, kind: 'interval_min', minutes: 90 })).toBe('*/59 * * * *');
    expect(buildCron({ ...base, kind: 'interval_hour', hours: 0 })).toBe('0 */1 * * *');
    expect(buildCron({ ...base, kind: 'monthly', day: 31 })).toBe('0 9 28 * *');
    expect(buildCron({ ...base, kind: 'weekly', weekday: 7, hour: 7, minute: 5 })).toBe('5 7 * * 0');
  });
});

describe('cron validation', () => {
  it.each([
    ['*/0 * * * *', false],
    ['5-1 * * * *', false],
    ['0 9 * * 8', false],
    ['*,5 * * * *', false],
    ['* * * *', false],
    ['0 24 * * *', false],
    ['0 9 0 * *', false],
    ['1/2/3 * * * *', false],
    ['0, * * * *', false],
    ['0-59/5 * * * *', true],
    ['0,30 9-17 * * *', true],
    ['*/5 * * * 7', true],
    ['  0   9 * * 1-5 ', true],
  ])('%s is valid: %s', (expr, valid) => {
    expect(isValidCron(expr)).toBe(valid);
  });
});

describe('readable descriptions', () => {
  it.each([
    ['*/5 * * * *', { key: 'scheduler.cron_every_n_min', values: { n: '5' } }],
    ['0 */2 * * *', { key: 'scheduler.cron_every_n_hour', values: { n: '2' } }],
    ['5 7 3 * *', { key: 'scheduler.cron_monthly', values: { dom: '3', time: '07:05' } }],
    ['0 9 * * 7', { key: 'scheduler.cron_weekly', values: { day: 'Sun', time: '09:00' } }],
    ['0 9 * * 1-5', { key: 'scheduler.cron_weekdays', values: { time: '09:00' } }],
    ['30 18 * * *', { key: 'scheduler.cron_daily', values: { time: '18:30' } }],
    ['0 9 * 1 1,3', { text: '0 9 * 1 1,3' }],
    ['nonsense', { key: 'scheduler.cron_invalid' }],
  ])('the dialog describes %s', (expr, description) => {
    expect(describeCron(expr)).toEqual(description);
  });

  it.each([
    ['* * * * *', { key: 'scheduler.short_every_minute' }],
    ['*/10 * * * *', { key: 'scheduler.cron_every_n_min', values: { n: '10' } }],
    ['0 */6 * * *', { key: 'scheduler.short_every_n_hours', values: { n: '6' } }],
    ['5 9 * * 1-5', { key: 'scheduler.short_weekdays', values: { time: '9:05' } }],
    ['0 9 * * 0', { key: 'scheduler.short_weekly', values: { time: '9:00' } }],
    ['0 9 1 * *', { text: '9:00' }],
    ['0  9 * * *', { text: '0  9 * * *' }],
  ])('a schedule row describes %s', (expr, description) => {
    expect(shortCron(expr)).toEqual(description);
  });

  it('names the zone and puts an unknown one first', () => {
    expect(zoneSuffix(undefined)).toBe(' (UTC)');
    expect(zoneSuffix('America/Los_Angeles')).toBe(' (Los Angeles)');
    expect(zoneChoices('Europe/Moscow')[0]).toBe('UTC');
    expect(zoneChoices('Asia/Yekaterinburg').slice(0, 2)).toEqual(['Asia/Yekaterinburg', 'UTC']);
  });
});

describe('delivery targets', () => {
  it.each([
    ['10.1.2.3', true],
    ['169.254.169.254', true],
    ['[::1]', true],
    ['::ffff:127.0.0.1', true],
    ['::ffff:7f00:1', true],
    ['fe80::1', true],
    ['fd12:3456::1', true],
    ['100.64.0.1', true],
    ['192.168.1.1', true],
    ['metadata.google.internal', true],
    ['build.internal', true],
    ['LOCALHOST', true],
    ['app.localhost', true],
    ['172.32.0.1', false],
    ['172.15.0.1', false],
    ['8.8.8.8', false],
    ['2001:db8::1', false],
    ['::ffff:8.8.8.8', false],
    ['hooks.example.com', false],
  ])('webhook host %s refused: %s', (host, refused) => {
    expect(webhookHostRefused(host)).toBe(refused);
  });

  const draft = (fields: Partial<typeof EMPTY_TARGET_DRAFT>) => ({ ...EMPTY_TARGET_DRAFT, ...fields });
  it.each([
    [draft({ type: 'channel', channel_type: ' ' }), 'scheduler.target_channel_required'],
    [draft({ type: 'channel', recipient: '' }), 'scheduler.target_recipient_required'],
    [draft({ type: 'webhook', url: '' }), 'scheduler.target_url_required'],
    [draft({ type: 'webhook', url: 'ftp://example.com/x' }), 'scheduler.target_url_scheme'],
    [draft({ type: 'webhook', url: 'not a url' }), 'scheduler.target_url_scheme'],
    [draft({ type: 'webhook', url: 'http://10.1.2.3/hook' }), 'scheduler.target_url_host'],
    [draft({ type: 'webhook', url: 'http://[::1]:8080/hook' }), 'scheduler.target_url_host'],
    [draft({ type: 'local_file', path: '' }), 'scheduler.target_path_required'],
    [draft({ type: 'local_file', path: '/etc/passwd' }), 'scheduler.target_path_absolute'],
    [draft({ type: 'local_file', path: 'C:\\out.log' }), 'scheduler.target_path_absolute'],
    [draft({ type: 'local_file', path: '../out.log' }), 'scheduler.target_path_parent'],
    [draft({ type: 'local_file', path: 'logs\\..\\x' }), 'scheduler.target_path_parent'],
    [draft({ type: 'email', to: ' ' }), 'scheduler.target_email_required'],
  ])('a bad draft is refused (%#)', (input, error) => {
    expect(targetFromDraft(input)).toEqual({ error });
  });

  it.each([
    [
      draft({ type: 'channel', channel_type: 'slack', recipient: ' C1 ', thread_id: '17.2', account_id: ' ' }),
      { type: 'channel', channel_type: 'slack', recipient: 'C1', thread_id: '17.2' },
      'slack: C1',
      'slack → C1 · thread:17.2',
    ],
    [draft({ type: 'webhook', url: 'https://172.32.0.1/h', auth_header: '' }), { type: 'webhook', url: 'https://172.32.0.1/h' }, 'webhook', 'https://172.32.0.1/h'],
    [draft({ type: 'local_file', path: 'logs/a..b.log', append: false }), { type: 'local_file', path: 'logs/a..b.log', append: false }, 'file:logs/a..b.log', 'overwrite logs/a..b.log'],
    [
      draft({ type: 'email', to: 'ops@example.com', subject_template: 'Cron: {job}' }),
      { type: 'email', to: 'ops@example.com', subject_template: 'Cron: {job}' },
      'email:ops@example.com',
      'ops@example.com · Cron: {job}',
    ],
  ])('a good draft becomes a trimmed target with its chip and summary (%#)', (input, target, chip, summary) => {
    const result = targetFromDraft(input);
    expect(result).toEqual({ target });
    if ('target' in result) {
      expect(targetChip(result.target)).toBe(chip);
      expect(targetSummary(result.target)).toBe(summary);
    }
  });
});
