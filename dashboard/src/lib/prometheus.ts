// Reads the daemon's Prometheus text into the telemetry page's record:
// request rows, per-agent counters and the system values.

export interface Sample {
  name: string;
  labels: Record<string, string>;
  value: number;
}

export interface RequestRow {
  method: string;
  path: string;
  status: string;
  count: number;
}

export interface AgentCounters {
  agent: string;
  provider: string;
  model: string;
  tokens: number;
  input: number;
  output: number;
  toolCalls: number;
  llmCalls: number;
}

export interface Telemetry {
  requests: RequestRow[];
  agents: AgentCounters[];
  system: Record<string, number>;
  version: string | null;
}

/** Lines of the metrics text read at most; the rest is ignored. */
export const MAX_METRIC_LINES = 20_000;

const SAMPLE = /^([a-zA-Z_:][a-zA-Z0-9_:]*)(\{.*\})?\s+(\S+)(?:\s+\d+)?\s*$/;

/** `name="value"` pairs; null when the set is malformed. */
export function parseLabels(text: string): Record<string, string> | null {
  const labels: Record<string, string> = {};
  let rest = text.trim();
  while (rest !== '') {
    const head = /^[ \t]*([a-zA-Z_][a-zA-Z0-9_]*)[ \t]*=[ \t]*"/.exec(rest);
    if (!head) return null;
    let index = head[0].length;
    let value = '';
    for (;;) {
      if (index >= rest.length) return null;
      const char = rest[index];
      if (char === '"') break;
      if (char === '\\') {
        const next = rest[index + 1];
        if (next === 'n') value += '\n';
        else if (next === '\\') value += '\\';
        else if (next === '"') value += '"';
        else return null;
        index += 2;
        continue;
      }
      value += char;
      index += 1;
    }
    labels[head[1]] = value;
    rest = rest.slice(index + 1).replace(/^[ \t]*/, '');
    if (rest.startsWith(',')) rest = rest.slice(1);
    else if (rest !== '') return null;
  }
  return labels;
}

export function parseSamples(text: string): Sample[] {
  const out: Sample[] = [];
  const lines = text.split('\n', MAX_METRIC_LINES);
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const match = SAMPLE.exec(line);
    if (!match) continue;
    const labels = match[2] ? parseLabels(match[2].slice(1, -1)) : {};
    if (labels === null) continue;
    out.push({ name: match[1], labels, value: Number(match[3]) });
  }
  return out;
}

const AGENT_METRICS: Record<string, keyof AgentCounters> = {
  corvexa_tokens: 'tokens',
  corvexa_tokens_input: 'input',
  corvexa_tokens_output: 'output',
  corvexa_tool_calls: 'toolCalls',
  corvexa_llm_calls: 'llmCalls',
};

const isWhole = (value: number) => Number.isSafeInteger(value) && value >= 0;

export function parseTelemetry(text: string): Telemetry {
  const requests: RequestRow[] = [];
  const agents = new Map<string, AgentCounters>();
  const system: Record<string, number> = {};
  let version: string | null = null;
  for (const sample of parseSamples(text)) {
    const { name, labels, value } = sample;
    if (Object.keys(labels).length === 0) {
      if (Number.isFinite(value)) system[name] = value;
      continue;
    }
    if (name === 'corvexa_info' && version === null && labels.version) version = labels.version;
    if (name === 'corvexa_http_requests_total' && labels.method && labels.path && labels.status && isWhole(value)) {
      requests.push({ method: labels.method, path: labels.path, status: labels.status, count: value });
      continue;
    }
    const field = AGENT_METRICS[name];
    if (field && labels.radur && isWhole(value)) {
      const record = agents.get(labels.radur) ?? { agent: labels.radur, provider: '', model: '', tokens: 0, input: 0, output: 0, toolCalls: 0, llmCalls: 0 };
      if (labels.provider) record.provider = labels.provider;
      if (labels.model) record.model = labels.model;
      (record[field] as number) = value;
      agents.set(labels.radur, record);
    }
  }
  const kept = [...agents.values()].filter(
    (record) => !record.agent.includes(':') && record.tokens + record.input + record.output + record.toolCalls + record.llmCalls > 0,
  );
  return { requests, agents: kept.sort((a, b) => b.tokens - a.tokens), system, version };
}

/** Requests with a 4xx or 5xx status over all requests, in percent. */
export function errorRate(rows: RequestRow[]): { errors: number; total: number; percent: number } {
  const total = rows.reduce((sum, row) => sum + row.count, 0);
  const errors = rows.filter((row) => /^[45]/.test(row.status)).reduce((sum, row) => sum + row.count, 0);
  return { errors, total, percent: total === 0 ? 0 : (errors / total) * 100 };
}

/** Requests grouped by method and path, counted per status class, largest first. */
export function topEndpoints(rows: RequestRow[], limit = 12) {
  const groups = new Map<string, { method: string; path: string; classes: Record<string, number>; total: number }>();
  for (const row of rows) {
    const key = `${row.method} ${row.path}`;
    const group = groups.get(key) ?? { method: row.method, path: row.path, classes: { '2xx': 0, '3xx': 0, '4xx': 0, '5xx': 0 }, total: 0 };
    const statusClass = `${row.status[0]}xx`;
    if (statusClass in group.classes) group.classes[statusClass] += row.count;
    group.total += row.count;
    groups.set(key, group);
  }
  return [...groups.values()].sort((a, b) => b.total - a.total).slice(0, limit);
}
