// The logs page's lines, made from the newest audit entries: a level read
// from the outcome, the action as the module, and a stable identity.

import type { AuditEntry } from './audit';

export type LogLevel = 'error' | 'warn' | 'info' | 'debug';

export interface LogLine {
  id: string;
  timestamp: string;
  level: LogLevel;
  module: string;
  message: string;
  outcome: string;
  agent: string;
  detail: string;
}

const LEADING_WORD = /^[A-Za-z0-9_]+/;

export function logLevel(outcome: string | undefined, action: string | undefined): LogLevel {
  const text = (outcome ?? '').trimStart().toLowerCase();
  const word = LEADING_WORD.exec(text)?.[0] ?? '';
  if (text.startsWith('error') || text.startsWith('fail') || text.startsWith('denied') || /_(failed|error|denied)$/.test(word)) return 'error';
  if (text.startsWith('warn')) return 'warn';
  if (text.startsWith('debug')) return 'debug';
  if (action === 'PermissionDenied' || action === 'BudgetExceeded') return 'error';
  return 'info';
}

export function lineIdentity(entry: AuditEntry): string {
  if (entry.seq !== undefined) return `seq:${entry.seq}`;
  if (entry.hash) return `hash:${entry.hash}`;
  return [entry.timestamp, entry.radur_id, entry.action, entry.outcome, entry.detail].map((part) => part ?? '').join('\u0000');
}

export function toLogLine(entry: AuditEntry): LogLine {
  const detail = entry.detail ?? '';
  return {
    id: lineIdentity(entry),
    timestamp: entry.timestamp ?? '',
    level: logLevel(entry.outcome, entry.action),
    module: entry.action ?? '',
    message: detail === '' ? '-' : detail,
    outcome: entry.outcome ?? '',
    agent: entry.radur_id ? `${entry.radur_id.slice(0, 8)}…` : '',
    detail,
  };
}

/** Lines whose detail (else outcome) holds the text, ignoring case, of the chosen module ("" for all). */
export function filterLogLines(lines: LogLine[], search: string, module: string): LogLine[] {
  const text = search.trim().toLowerCase();
  return lines.filter((line) => (module === '' || line.module === module) && (text === '' || (line.detail || line.outcome).toLowerCase().includes(text)));
}

export const logModules = (lines: LogLine[]) => [...new Set(lines.map((line) => line.module).filter((module) => module !== ''))];

/** The export: the filtered lines as indented JSON, named for the current UTC day. */
export function logExport(lines: LogLine[], now: Date): { name: string; text: string } {
  const rows = lines.map(({ timestamp, level, module, message, outcome }) => ({ timestamp, level, module, message, outcome }));
  return { name: `audit-log-${now.toISOString().slice(0, 10)}.json`, text: JSON.stringify(rows, null, 2) };
}
