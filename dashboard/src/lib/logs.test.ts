import { describe, expect, it } from 'vitest';
import { filterLogLines, lineIdentity, logExport, logLevel, logModules, toLogLine } from './logs';

describe('log lines from audit entries', () => {
  it.each([
    ['error: boom', 'ToolInvoke', 'error'],
    ['  Connect_FAILED after 3 tries', 'McpConnect', 'error'],
    ['denied', 'ShellExec', 'error'],
    ['failure', 'ShellExec', 'error'],
    ['warning', 'ConfigChange', 'warn'],
    ['debug trace', 'ConfigChange', 'debug'],
    ['ok', 'PermissionDenied', 'error'],
    ['ok', 'BudgetExceeded', 'error'],
    ['ok', 'ToolInvoke', 'info'],
    [undefined, undefined, 'info'],
    ['timeout_failedness', 'ToolInvoke', 'info'],
  ])('outcome %j of %s is %s', (outcome, action, level) => expect(logLevel(outcome, action)).toBe(level));

  it('names lines by sequence, else hash, else their fields, and shows an empty detail as "-"', () => {
    expect(lineIdentity({ seq: 0, hash: 'h' })).toBe('seq:0');
    expect(lineIdentity({ hash: 'h' })).toBe('hash:h');
    expect(lineIdentity({ timestamp: 't', action: 'A' })).toBe('t\u0000\u0000A\u0000\u0000');
    const line = toLogLine({ seq: 1, action: 'RadurSpawn', outcome: 'ok', radur_id: '0123456789abcdef', detail: '' });
    expect(line).toMatchObject({ message: '-', module: 'RadurSpawn', agent: '01234567…', level: 'info' });
  });

  it('searches the detail, else the outcome, within a module, and exports the shown lines', () => {
    const lines = [
      toLogLine({ seq: 1, action: 'A', outcome: 'ok', detail: 'Spawned Writer' }),
      toLogLine({ seq: 2, action: 'B', outcome: 'timeout', detail: '' }),
      toLogLine({ seq: 3, action: 'A', outcome: 'ok', detail: 'other' }),
    ];
    expect(filterLogLines(lines, ' writer ', '').map((line) => line.id)).toEqual(['seq:1']);
    expect(filterLogLines(lines, 'TIMEOUT', '').map((line) => line.id)).toEqual(['seq:2']);
    expect(filterLogLines(lines, '', 'A').map((line) => line.id)).toEqual(['seq:1', 'seq:3']);
    expect(logModules(lines)).toEqual(['A', 'B']);
    const exported = logExport(lines.slice(0, 1), new Date('2026-03-04T23:59:00Z'));
    expect(exported.name).toBe('audit-log-2026-03-04.json');
    expect(JSON.parse(exported.text)).toEqual([{ timestamp: '', level: 'info', module: 'A', message: 'Spawned Writer', outcome: 'ok' }]);
  });
});
