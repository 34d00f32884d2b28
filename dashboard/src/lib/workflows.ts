// Workflow records as the workflows page reads them: run states, run
// parameters and the input a run is sent, summaries of runs and steps, and
// the conversion between an editor graph and the workflow JSON the daemon
// stores. Pure functions, shared by the page and its tests.

export type RunState = 'pending' | 'running' | 'paused' | 'completed' | 'failed' | 'cancelled' | string;

export const TERMINAL_STATES = ['completed', 'failed', 'cancelled'];

/** A run state arrives as a string or as an object with exactly one key. */
export function runStateOf(state: unknown): RunState {
  if (typeof state === 'string') return state;
  if (typeof state === 'object' && state !== null && !Array.isArray(state)) {
    const keys = Object.keys(state);
    if (keys.length === 1) return keys[0];
  }
  return 'pending';
}

export const isTerminal = (state: unknown) => TERMINAL_STATES.includes(runStateOf(state));

export interface WorkflowItem {
  id?: string;
  workflow_id?: string;
  name?: string;
  description?: string;
  steps?: unknown[] | number;
  schedule?: { cron?: string; tz?: string; enabled?: boolean } | null;
  run_count?: number;
  last_run?: { state?: unknown; started_at?: string } | null;
  success_rate?: number | null;
  created_at?: string;
}

export const workflowId = (item: WorkflowItem) => item.id ?? item.workflow_id ?? '';
export const stepCount = (item: WorkflowItem) => (Array.isArray(item.steps) ? item.steps.length : typeof item.steps === 'number' ? item.steps : 0);

/** The list as shown: matching the search in name or description, newest first. */
export function visibleWorkflows(items: WorkflowItem[], search: string): WorkflowItem[] {
  const needle = search.trim().toLowerCase();
  return items
    .filter((item) => !needle || `${item.name ?? ''}\n${item.description ?? ''}`.toLowerCase().includes(needle))
    .sort((a, b) => Date.parse(b.created_at ?? '') - Date.parse(a.created_at ?? '') || 0);
}

export interface WorkflowParam {
  name: string;
  description: string;
  param_type: string;
  required: boolean;
  default?: unknown;
}

export interface WorkflowStepRecord {
  name?: string;
  prompt_template?: string;
  depends_on?: string[];
  radur?: { radur_id?: string; radur_name?: string; radur_type?: string } | null;
  session_mode?: string | null;
  required_skills?: string[];
}

export interface WorkflowDetail {
  name?: string;
  description?: string;
  steps?: WorkflowStepRecord[];
  input_schema?: Partial<WorkflowParam>[] | null;
  layout?: { nodes?: GraphNode[]; edges?: GraphEdge[] } | null;
}

const PLACEHOLDER = /\{\{(\w+)\}\}/g;

/**
 * The parameters of a run: the declared input schema, else every `{{name}}`
 * placeholder of the step prompts that is neither `input` nor a step name.
 * The description is an interface-text key with its values.
 */
export function workflowParams(detail: WorkflowDetail | undefined): (WorkflowParam & { detectedIn?: string })[] {
  if (!detail) return [];
  const schema = (detail.input_schema ?? []).filter((entry) => typeof entry?.name === 'string' && entry.name !== '');
  if (schema.length > 0) {
    return schema.map((entry) => ({
      name: entry.name as string,
      description: entry.description ?? '',
      param_type: entry.param_type ?? 'string',
      required: entry.required ?? true,
      default: entry.default,
    }));
  }
  const steps = detail.steps ?? [];
  const stepNames = new Set(steps.map((step) => step.name ?? ''));
  const found = new Map<string, WorkflowParam & { detectedIn?: string }>();
  for (const step of steps) {
    for (const match of (step.prompt_template ?? '').matchAll(PLACEHOLDER)) {
      const name = match[1];
      if (name === 'input' || stepNames.has(name) || found.has(name)) continue;
      found.set(name, { name, description: '', param_type: 'string', required: true, detectedIn: step.name ?? '' });
    }
  }
  return [...found.values()];
}

/** The starting values of the parameters: their defaults as text. */
export function paramDefaults(params: WorkflowParam[]): Record<string, string> {
  return Object.fromEntries(params.map((param) => [param.name, param.default === undefined || param.default === null ? '' : String(param.default)]));
}

/**
 * The input a run is sent: an object of the non-blank trimmed values (plus
 * the trimmed free text as `input`) when some parameter is filled, else the
 * free text exactly as typed.
 */
export function runInput(params: WorkflowParam[], values: Record<string, string>, freeText: string): string | Record<string, string> {
  const filled = params.filter((param) => (values[param.name] ?? '').trim() !== '');
  if (params.length === 0 || filled.length === 0) return freeText;
  const out: Record<string, string> = Object.fromEntries(filled.map((param) => [param.name, values[param.name].trim()]));
  if (freeText.trim() !== '') out.input = freeText.trim();
  return out;
}

function parseObject(text: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

/** The form values a run's input gives back: known parameters from a JSON object, its `input` as free text. */
export function formFromInput(params: WorkflowParam[], input: string): { values: Record<string, string>; freeText: string } {
  const object = parseObject(input);
  if (!object) return { values: {}, freeText: input };
  const values: Record<string, string> = {};
  for (const param of params) if (param.name in object && object[param.name] !== null) values[param.name] = String(object[param.name]);
  return { values, freeText: typeof object.input === 'string' ? object.input : '' };
}

const cut = (text: string, limit: number) => (text.length > limit ? text.slice(0, limit) : text);

/** A one-line summary of a run's input. */
export function inputSummary(input: string | null | undefined): string {
  const text = input ?? '';
  const object = parseObject(text);
  if (!object) return cut(text, 60);
  const pairs = Object.entries(object)
    .filter(([key]) => key !== 'input')
    .map(([key, value]) => `${key}: ${cut(typeof value === 'string' ? value : JSON.stringify(value), 20)}`);
  if (pairs.length === 0) return cut(typeof object.input === 'string' ? object.input : '', 60);
  return cut(pairs.join(', '), 60);
}

/** 1.5m from a minute, 2.3s from a second, else whole milliseconds. */
export function formatStepDuration(ms: number | null | undefined): string {
  const value = Number(ms ?? 0);
  if (value >= 60_000) return `${(value / 60_000).toFixed(1)}m`;
  if (value >= 1_000) return `${(value / 1_000).toFixed(1)}s`;
  return `${Math.round(value)}ms`;
}

export function formatTokenCount(count: number | null | undefined): string {
  const value = Number(count ?? 0);
  return value >= 1_000 ? `${(value / 1_000).toFixed(1)}k` : String(value);
}

export interface StepResult {
  step_name?: string;
  radur_name?: string;
  radur_id?: string;
  prompt?: string;
  output?: string;
  error?: string | null;
  duration_ms?: number;
  input_tokens?: number;
  output_tokens?: number;
}

export interface WorkflowRun {
  id: string;
  workflow_name?: string;
  state?: unknown;
  input?: string;
  error?: string | null;
  output?: string | null;
  started_at?: string;
  completed_at?: string | null;
  total_steps?: number;
  step_results?: StepResult[];
}

export function runTotals(run: WorkflowRun): { tokens: number; executed: number; total: number } {
  const results = run.step_results ?? [];
  const tokens = results.reduce((sum, step) => sum + Number(step.input_tokens ?? 0) + Number(step.output_tokens ?? 0), 0);
  return { tokens, executed: results.length, total: run.total_steps ?? results.length };
}

/** The text a run answer shows: its output, else its message, else the whole answer. */
export function resultText(result: { output?: unknown; message?: unknown } | null | undefined): string {
  if (!result) return '';
  if (typeof result.output === 'string' && result.output !== '') return result.output;
  if (typeof result.message === 'string' && result.message !== '') return result.message;
  return JSON.stringify(result, null, 2);
}

// ---- editor graph <-> workflow JSON -------------------------------------------

export interface NodeData {
  nodeType?: string;
  label?: string;
  description?: string;
  radurSource?: 'instance' | 'name' | 'type';
  radurId?: string;
  radurName?: string;
  radurType?: string;
  sessionMode?: 'persistent' | 'new';
  requiredSkills?: string[];
  prompt?: string;
  stepMode?: string;
  condition?: string;
  until?: string;
  maxIterations?: number;
  errorMode?: string;
  maxRetries?: number;
  timeoutSecs?: number;
  outputVar?: string;
  dependsOn?: string[];
  [key: string]: unknown;
}

export interface GraphNode {
  id: string;
  type?: string;
  position: { x: number; y: number };
  data: NodeData;
  [key: string]: unknown;
}

export interface GraphEdge {
  id: string;
  source: string;
  target: string;
  label?: string;
  style?: Record<string, unknown>;
  markerEnd?: unknown;
  [key: string]: unknown;
}

const ARROW = { type: 'arrowclosed' };

type Binding = { radur_id: string } | { radur_type: string } | { radur_name: string };

/** How a node binds its agent, or null when it has no binding (and is no step). */
export function nodeBinding(data: NodeData): Binding | null {
  const id = (data.radurId ?? '').trim();
  const type = (data.radurType ?? '').trim();
  const name = (data.radurName ?? '').trim();
  if (data.radurSource === 'instance' && id) return { radur_id: id };
  if (data.radurSource === 'type' && type) return { radur_type: type };
  if (data.radurSource === 'name' && name) return { radur_name: name };
  if (id) return { radur_id: id };
  if (type) return { radur_type: type };
  if (name) return { radur_name: name };
  return null;
}

export const DEFAULT_STEP_TIMEOUT_SECS = 120;

/** The steps a graph saves as: bound nodes in array order. */
export function graphToSteps(nodes: GraphNode[]): Record<string, unknown>[] {
  const bound = nodes.map((node) => ({ node, binding: nodeBinding(node.data ?? {}) })).filter((entry) => entry.binding !== null);
  const names = bound.map(({ node }, index) => node.data.label || `Step ${index + 1}`);
  const nameOfId = new Map(bound.map(({ node }, index) => [node.id, names[index]]));
  const nameUses = new Map<string, number>();
  for (const name of names) nameUses.set(name, (nameUses.get(name) ?? 0) + 1);
  return bound.map(({ node, binding }, index) => {
    const data = node.data;
    const step: Record<string, unknown> = { name: names[index], ...binding };
    if (data.sessionMode === 'persistent' || data.sessionMode === 'new') step.session_mode = data.sessionMode;
    const skills = (data.requiredSkills ?? []).map((skill) => skill.trim()).filter((skill) => skill !== '');
    if (skills.length > 0) step.required_skills = skills;
    step.prompt = data.prompt || data.description || '';
    step.timeout_secs = data.timeoutSecs ?? DEFAULT_STEP_TIMEOUT_SECS;
    if (data.stepMode === 'conditional') step.mode = { conditional: { condition: data.condition ?? '' } };
    else if (data.stepMode === 'loop') step.mode = { loop: { max_iterations: data.maxIterations ?? 5, until: data.until ?? '' } };
    else step.mode = data.stepMode || 'sequential';
    step.error_mode = data.errorMode === 'retry' ? { retry: { max_retries: data.maxRetries ?? 3 } } : data.errorMode || 'fail';
    if (data.outputVar) step.output_var = data.outputVar;
    const deps: string[] = [];
    for (const entry of data.dependsOn ?? []) {
      const resolved = nameOfId.get(entry) ?? (nameUses.get(entry) === 1 ? entry : undefined);
      if (resolved !== undefined && !deps.includes(resolved)) deps.push(resolved);
    }
    if (deps.length > 0) step.depends_on = deps;
    return step;
  });
}

/** The graph a saved workflow opens as: its stored layout, else one node per step. */
export function workflowToGraph(detail: WorkflowDetail): { nodes: GraphNode[]; edges: GraphEdge[] } {
  if (Array.isArray(detail.layout?.nodes)) return { nodes: detail.layout.nodes, edges: detail.layout.edges ?? [] };
  const steps = detail.steps ?? [];
  const nodes: GraphNode[] = steps.map((step, index) => {
    const data: NodeData = { label: step.name ?? '', prompt: step.prompt_template ?? '', nodeType: 'radur' };
    if (step.radur?.radur_id) Object.assign(data, { radurSource: 'instance', radurId: step.radur.radur_id });
    else if (step.radur?.radur_type) Object.assign(data, { radurSource: 'type', radurType: step.radur.radur_type });
    else if (step.radur?.radur_name) Object.assign(data, { radurSource: 'name', radurName: step.radur.radur_name });
    if (step.session_mode === 'persistent' || step.session_mode === 'new') data.sessionMode = step.session_mode;
    if (step.required_skills && step.required_skills.length > 0) data.requiredSkills = step.required_skills;
    return { id: `node-${index}`, type: 'custom', position: { x: 80 + index * 260, y: 100 }, data };
  });
  const indexOf = new Map(steps.map((step, index) => [step.name ?? '', index]));
  const edges: GraphEdge[] = [];
  if (steps.some((step) => (step.depends_on ?? []).length > 0)) {
    steps.forEach((step, index) => {
      (step.depends_on ?? []).forEach((dependency, position) => {
        const source = indexOf.get(dependency);
        if (source === undefined) return;
        edges.push({
          id: `dep-${index}-${position}`,
          source: `node-${source}`,
          target: `node-${index}`,
          label: 'depends',
          style: { strokeDasharray: '6 3' },
          labelStyle: { fontSize: 9, fill: '#888' },
          markerEnd: ARROW,
        });
      });
    });
  } else {
    for (let index = 0; index + 1 < nodes.length; index += 1) {
      edges.push({ id: `e-${index}`, source: `node-${index}`, target: `node-${index + 1}`, markerEnd: ARROW });
    }
  }
  return { nodes, edges };
}

// ---- workflow templates ----------------------------------------------------------

export interface WorkflowTemplate {
  id: string;
  name?: string;
  description?: string;
  category?: string;
  tags?: string[];
  parameters?: WorkflowParam[];
  steps?: WorkflowStepRecord[];
  i18n?: Record<string, { name?: string; description?: string }>;
}

/** Session storage key of a graph handed from the workflows page to the editor. */
export const TEMPLATE_HANDOFF_KEY = 'workflowTemplate';
export const UNCATEGORIZED = 'uncategorized';

/** Name and description in the interface language (its primary subtag) when the template has them. */
export function localisedTemplate(template: WorkflowTemplate, language: string): { name: string; description: string } {
  const local = template.i18n?.[language.split('-')[0]];
  return { name: local?.name || template.name || template.id, description: local?.description || template.description || '' };
}

/** "All" with the total, then each category with its count, most used first. */
export function templateCategories(templates: WorkflowTemplate[]): { category: string | null; count: number }[] {
  const counts = new Map<string, number>();
  for (const template of templates) {
    const category = template.category || UNCATEGORIZED;
    counts.set(category, (counts.get(category) ?? 0) + 1);
  }
  const sorted = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([category, count]) => ({ category, count }));
  return [{ category: null, count: templates.length }, ...sorted];
}

/** Templates of the category (null: all) whose localised name, description or tags hold the search text. */
export function visibleTemplates(templates: WorkflowTemplate[], search: string, category: string | null, language: string): WorkflowTemplate[] {
  const needle = search.trim().toLowerCase();
  return templates.filter((template) => {
    if (category !== null && (template.category || UNCATEGORIZED) !== category) return false;
    if (needle === '') return true;
    const { name, description } = localisedTemplate(template, language);
    return [name, description, ...(template.tags ?? [])].join(' ').toLowerCase().includes(needle);
  });
}

/** Required parameters first; the card shows at most `limit` of them. */
export function cardParameters(template: WorkflowTemplate, limit = 6): { shown: WorkflowParam[]; more: number } {
  const params = [...(template.parameters ?? [])].sort((a, b) => Number(b.required === true) - Number(a.required === true));
  return { shown: params.slice(0, limit), more: Math.max(0, params.length - limit) };
}

/** The editor graph of a template: one agent node per step, edges from `depends_on`, else a chain. */
export function templateGraph(template: WorkflowTemplate): { nodes: GraphNode[]; edges: GraphEdge[] } {
  const steps = template.steps ?? [];
  const nodes: GraphNode[] = steps.map((step, index) => ({
    id: `node-${index}`,
    type: 'custom',
    position: { x: 50 + index * 260, y: 100 },
    data: { label: step.name ?? '', prompt: step.prompt_template ?? '', nodeType: 'radur' },
  }));
  const indexOf = new Map(steps.map((step, index) => [step.name ?? '', index]));
  const edges: GraphEdge[] = [];
  steps.forEach((step, target) => {
    for (const dependency of step.depends_on ?? []) {
      const source = indexOf.get(dependency);
      if (source !== undefined) edges.push({ id: `e-${source}-${target}`, source: `node-${source}`, target: `node-${target}`, markerEnd: ARROW });
    }
  });
  if (edges.length === 0)
    for (let index = 0; index + 1 < nodes.length; index += 1) edges.push({ id: `e-${index}`, source: `node-${index}`, target: `node-${index + 1}`, markerEnd: ARROW });
  return { nodes, edges };
}

/** A handed-over graph as the editor loads it, or null when the entry is broken. */
export function readTemplateHandoff(text: string | null): { nodes: GraphNode[]; edges: GraphEdge[]; name: string; description: string; workflowId?: string } | null {
  if (!text) return null;
  try {
    const parsed = JSON.parse(text) as { nodes?: unknown; edges?: unknown; name?: unknown; description?: unknown; workflowId?: unknown };
    if (!Array.isArray(parsed.nodes)) return null;
    const nodes = (parsed.nodes as Partial<GraphNode>[]).map((node, index) => ({
      ...node,
      id: typeof node.id === 'string' && node.id !== '' ? node.id : `${node.type ?? 'custom'}-${Date.now()}-${index}`,
      type: 'custom',
      position: node.position && Number.isFinite(node.position.x) && Number.isFinite(node.position.y) ? node.position : { x: 50, y: index * 80 },
      data: node.data ?? {},
    }));
    return {
      nodes,
      edges: Array.isArray(parsed.edges) ? (parsed.edges as GraphEdge[]) : [],
      name: typeof parsed.name === 'string' ? parsed.name : '',
      description: typeof parsed.description === 'string' ? parsed.description : '',
      workflowId: typeof parsed.workflowId === 'string' ? parsed.workflowId : undefined,
    };
  } catch {
    return null;
  }
}

// ---- editor graph operations ---------------------------------------------------

export interface NodeKind {
  nodeType: string;
  icon: string;
  color: string;
  stepMode?: string;
  bindable: boolean;
  group: 'triggers' | 'logic' | 'actions';
}

/** The node library, in the order it is offered. */
export const NODE_KINDS: NodeKind[] = [
  { nodeType: 'start', icon: 'S', color: '#10b981', bindable: false, group: 'triggers' },
  { nodeType: 'end', icon: 'E', color: '#ef4444', bindable: false, group: 'triggers' },
  { nodeType: 'schedule', icon: 'C', color: '#f59e0b', bindable: false, group: 'triggers' },
  { nodeType: 'webhook', icon: 'W', color: '#6366f1', bindable: false, group: 'triggers' },
  { nodeType: 'channel', icon: 'M', color: '#8b5cf6', bindable: true, group: 'triggers' },
  { nodeType: 'condition', icon: '?', color: '#f59e0b', stepMode: 'conditional', bindable: true, group: 'logic' },
  { nodeType: 'loop', icon: 'L', color: '#8b5cf6', stepMode: 'loop', bindable: true, group: 'logic' },
  { nodeType: 'parallel', icon: 'P', color: '#f59e0b', stepMode: 'fan_out', bindable: true, group: 'logic' },
  { nodeType: 'collect', icon: 'C', color: '#10b981', stepMode: 'collect', bindable: true, group: 'logic' },
  { nodeType: 'wait', icon: 'T', color: '#6b7280', bindable: false, group: 'logic' },
  { nodeType: 'respond', icon: 'R', color: '#10b981', bindable: true, group: 'actions' },
  { nodeType: 'radur', icon: 'A', color: '#3b82f6', bindable: true, group: 'actions' },
];

/** A node's kind; an unknown kind is drawn as an agent task. */
export const kindOf = (nodeType: string | undefined) => NODE_KINDS.find((kind) => kind.nodeType === nodeType) ?? NODE_KINDS[NODE_KINDS.length - 1];

export const GRID = 12;
export const NODE_WIDTH = 200;
export const snap = (value: number) => Math.round(value / GRID) * GRID;

/** Where a new node goes: x 80 with no visible step node, else 40 px right of the right-most one. */
export function nextNodePosition(nodes: GraphNode[]): { x: number; y: number } {
  const visible = nodes.filter((node) => node.type !== 'groupNode' && node.hidden !== true);
  if (visible.length === 0) return { x: 80, y: 100 };
  const right = Math.max(...visible.map((node) => node.position.x + (typeof node.width === 'number' ? node.width : NODE_WIDTH)));
  return { x: right + 40, y: 100 };
}

/** A new node of a kind, with its id from the kind, the time and three random base-36 characters. */
export function newNode(kind: NodeKind, texts: { label: string; description: string }, nodes: GraphNode[], now = Date.now()): GraphNode {
  const random = Math.random().toString(36).slice(2, 5).padEnd(3, '0');
  const data: NodeData = { nodeType: kind.nodeType, label: texts.label, description: texts.description };
  if (kind.stepMode) data.stepMode = kind.stepMode;
  return { id: `${kind.nodeType}-${now}-${random}`, type: 'custom', position: nextNodePosition(nodes), data };
}

/** The graph with a connection added; a node is never joined to itself and an edge is not drawn twice. */
export function connect(edges: GraphEdge[], source: string, target: string, now = Date.now()): GraphEdge[] {
  if (source === target || edges.some((edge) => edge.source === source && edge.target === target)) return edges;
  return [...edges, { id: `e-${now}-${source}-${target}`, source, target, markerEnd: ARROW }];
}

/** The graph without a node, the edges touching it and the dependencies naming it. */
export function removeNode(graph: { nodes: GraphNode[]; edges: GraphEdge[] }, id: string): { nodes: GraphNode[]; edges: GraphEdge[] } {
  return {
    nodes: graph.nodes
      .filter((node) => node.id !== id)
      .map((node) => (node.data.dependsOn?.includes(id) ? { ...node, data: { ...node.data, dependsOn: node.data.dependsOn.filter((entry) => entry !== id) } } : node)),
    edges: graph.edges.filter((edge) => edge.source !== id && edge.target !== id),
  };
}

export const boundCount = (nodes: GraphNode[]) => nodes.filter((node) => nodeBinding(node.data ?? {}) !== null).length;

// ---- importing a graph file ------------------------------------------------------

/** Nested `nodes`/`edges` in node data are checked no deeper than this. */
export const MAX_IMPORT_DEPTH = 20;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const finite = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
const text = (value: unknown) => typeof value === 'string';
const nonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';
const optional = (value: unknown, check: (value: unknown) => boolean) => value === undefined || check(value);
const textList = (value: unknown) => Array.isArray(value) && value.every(text);

const NODE_FLAGS = ['hidden', 'selected', 'draggable', 'selectable', 'connectable', 'deletable', 'focusable', 'expandParent'];
const NODE_NUMBERS = ['width', 'height', 'initialWidth', 'initialHeight', 'zIndex'];
const NODE_TEXTS = ['parentId', 'dragHandle', 'ariaLabel', 'className'];
const DATA_NUMBERS = ['timeoutSecs', 'maxRetries', 'maxIterations', '_childCount'];
const DATA_LISTS = ['dependsOn', '_childIds', 'requiredSkills'];
const DATA_TEXTS = ['nodeType', 'label', 'description', 'labelKey', 'descKey', 'radurSource', 'radurId', 'radurName', 'radurType', 'sessionMode', 'prompt', 'stepMode', 'condition', 'until', 'errorMode', 'outputVar', '_runState', '_groupId'];

function validData(data: unknown, depth: number): boolean {
  if (!isObject(data)) return false;
  if (Object.values(data).some((value) => typeof value === 'function')) return false;
  if (!DATA_TEXTS.every((key) => optional(data[key], text))) return false;
  if (!DATA_NUMBERS.every((key) => optional(data[key], finite))) return false;
  if (!DATA_LISTS.every((key) => optional(data[key], textList))) return false;
  if (!optional(data._expanded, (value) => typeof value === 'boolean')) return false;
  if (!['_origWidth', '_origHeight'].every((key) => optional(data[key], (value) => text(value) || finite(value)))) return false;
  if (data.nodes !== undefined || data.edges !== undefined) {
    if (depth >= MAX_IMPORT_DEPTH) return false;
    if (!optional(data.nodes, (nodes) => Array.isArray(nodes) && nodes.every((node) => validNode(node, depth + 1)))) return false;
    if (!optional(data.edges, (edges) => Array.isArray(edges) && edges.every(validEdge))) return false;
  }
  return true;
}

function validNode(node: unknown, depth: number): boolean {
  if (!isObject(node) || !nonBlank(node.id)) return false;
  if (!isObject(node.position) || !finite(node.position.x) || !finite(node.position.y)) return false;
  if (!optional(node.type, text)) return false;
  if (!NODE_FLAGS.every((key) => optional(node[key], (value) => typeof value === 'boolean'))) return false;
  if (!NODE_NUMBERS.every((key) => optional(node[key], finite))) return false;
  if (!NODE_TEXTS.every((key) => optional(node[key], text))) return false;
  if (!optional(node.style, isObject)) return false;
  if (!optional(node.measured, (value) => isObject(value) && optional(value.width, finite) && optional(value.height, finite))) return false;
  return validData(node.data, depth);
}

function validEdge(edge: unknown): boolean {
  if (!isObject(edge) || !nonBlank(edge.id) || !nonBlank(edge.source) || !nonBlank(edge.target)) return false;
  if (!['hidden', 'animated', 'selected', 'deletable', 'focusable', 'selectable'].every((key) => optional(edge[key], (value) => typeof value === 'boolean'))) return false;
  if (!['zIndex', 'interactionWidth'].every((key) => optional(edge[key], finite))) return false;
  if (!['type', 'sourceHandle', 'targetHandle', 'className', 'ariaLabel'].every((key) => optional(edge[key], (value) => value === null || text(value)))) return false;
  if (!['style', 'labelStyle'].every((key) => optional(edge[key], isObject))) return false;
  if (!optional(edge.data, (data) => isObject(data) && optional(data._origSource, text) && optional(data._origTarget, text))) return false;
  return true;
}

/**
 * The graph of an imported file, with dependencies held as node ids and run
 * marks cleared; null when the file is not a valid workflow graph.
 */
export function importGraph(file: unknown): { nodes: GraphNode[]; edges: GraphEdge[]; name?: string; description?: string } | null {
  if (!isObject(file) || !Array.isArray(file.nodes) || !Array.isArray(file.edges)) return null;
  if (!optional(file.name, text) || !optional(file.description, text)) return null;
  if (!file.nodes.every((node) => validNode(node, 0)) || !file.edges.every(validEdge)) return null;
  const nodes = file.nodes as GraphNode[];
  const edges = file.edges as GraphEdge[];
  const ids = new Set(nodes.map((node) => node.id));
  if (ids.size !== nodes.length || new Set(edges.map((edge) => edge.id)).size !== edges.length) return null;
  for (const edge of edges) {
    if (edge.source === edge.target || !ids.has(edge.source) || !ids.has(edge.target)) return null;
    const data = edge.data as { _origSource?: string; _origTarget?: string } | undefined;
    if ((data?._origSource && !ids.has(data._origSource)) || (data?._origTarget && !ids.has(data._origTarget))) return null;
  }
  for (const node of nodes) {
    for (const ref of [node.parentId, node.data._groupId] as unknown[]) if (ref !== undefined && (ref === node.id || !ids.has(ref as string))) return null;
    const children = (node.data._childIds as string[] | undefined) ?? [];
    if (new Set(children).size !== children.length || children.some((child) => child === node.id || !ids.has(child))) return null;
  }
  // Dependencies resolve to bound nodes by id, or by a label exactly one bound node has.
  const bound = nodes.filter((node) => nodeBinding(node.data) !== null);
  const labels = new Map<string, string[]>();
  bound.forEach((node, index) => {
    const label = node.data.label || `Step ${index + 1}`;
    labels.set(label, [...(labels.get(label) ?? []), node.id]);
  });
  const boundIds = new Set(bound.map((node) => node.id));
  const out: GraphNode[] = [];
  for (const node of nodes) {
    const deps = node.data.dependsOn ?? [];
    const data: NodeData = { ...node.data };
    delete data._runState;
    if (deps.length > 0) {
      if (!boundIds.has(node.id) || new Set(deps).size !== deps.length) return null;
      const resolved: string[] = [];
      for (const entry of deps) {
        const id = boundIds.has(entry) ? entry : labels.get(entry)?.length === 1 ? labels.get(entry)![0] : undefined;
        if (id === undefined || id === node.id) return null;
        resolved.push(id);
      }
      data.dependsOn = resolved;
    }
    out.push({ ...node, data });
  }
  return { nodes: out, edges: edges.map((edge) => ({ ...edge, animated: false })), name: file.name as string | undefined, description: file.description as string | undefined };
}

/**
 * Automatic layout: visible step nodes layered by longest path from the
 * nodes without incoming edges, keeping their top-to-bottom order within a
 * layer. A node on a cycle takes the layer it has when the walk first
 * reaches it again, so the layout always finishes.
 */
export function autoLayout(nodes: GraphNode[], edges: GraphEdge[]): GraphNode[] {
  const visible = nodes.filter((node) => node.hidden !== true && node.type !== 'groupNode');
  const ids = new Set(visible.map((node) => node.id));
  const incoming = new Map<string, string[]>();
  for (const edge of edges) {
    if (edge.hidden === true || !ids.has(edge.source) || !ids.has(edge.target)) continue;
    incoming.set(edge.target, [...(incoming.get(edge.target) ?? []), edge.source]);
  }
  const layer = new Map<string, number>();
  const visiting = new Set<string>();
  const layerOf = (id: string): number => {
    const known = layer.get(id);
    if (known !== undefined) return known;
    if (visiting.has(id)) return 0;
    visiting.add(id);
    const value = Math.max(-1, ...(incoming.get(id) ?? []).map(layerOf)) + 1;
    visiting.delete(id);
    layer.set(id, value);
    return value;
  };
  const byTop = [...visible].sort((a, b) => a.position.y - b.position.y);
  const rank = new Map<string, number>();
  const used = new Map<number, number>();
  for (const node of byTop) {
    const l = layerOf(node.id);
    rank.set(node.id, used.get(l) ?? 0);
    used.set(l, (used.get(l) ?? 0) + 1);
  }
  return nodes.map((node) => (ids.has(node.id) ? { ...node, position: { x: 80 + (layer.get(node.id) ?? 0) * 260, y: 80 + (rank.get(node.id) ?? 0) * 130 } } : node));
}

export const MAX_UNDO = 50;

export interface History<T> {
  past: T[];
  future: T[];
}

/** A snapshot taken before a change; the oldest is dropped past the bound and the redo branch is cut. */
export const recordSnapshot = <T>(history: History<T>, current: T): History<T> => ({ past: [...history.past, current].slice(-MAX_UNDO), future: [] });

export function undo<T>(history: History<T>, current: T): { history: History<T>; value: T } | null {
  const previous = history.past[history.past.length - 1];
  if (previous === undefined) return null;
  return { history: { past: history.past.slice(0, -1), future: [current, ...history.future] }, value: previous };
}

export function redo<T>(history: History<T>, current: T): { history: History<T>; value: T } | null {
  const next = history.future[0];
  if (next === undefined) return null;
  return { history: { past: [...history.past, current].slice(-MAX_UNDO), future: history.future.slice(1) }, value: next };
}

// ---- run console -----------------------------------------------------------------

export interface ConsoleLine {
  /** Interface-text key under `workflows.` and its values. */
  key: string;
  values: Record<string, string | number>;
  time: string | null;
  indent?: boolean;
  failed?: boolean;
}

/** Console durations: minutes from a minute, else seconds with one decimal. */
export const consoleDuration = (ms: number) => (ms >= 60_000 ? `${(ms / 60_000).toFixed(1)}m` : `${(ms / 1_000).toFixed(1)}s`);

const cutQuoted = (value: unknown) => `"${(typeof value === 'string' ? value : JSON.stringify(value)).slice(0, 60)}"`;

/** The console of a run: its start, its variables, each step and how it ended. */
export function consoleLines(run: WorkflowRun, now = Date.now()): ConsoleLine[] {
  const state = runStateOf(run.state);
  const start = run.started_at ?? null;
  const results = run.step_results ?? [];
  const total = run.total_steps ?? '?';
  const lines: ConsoleLine[] = [{ key: 'console_started', values: { steps: total }, time: start }];
  const input = parseObject(run.input ?? '');
  if (input) {
    for (const [key, value] of Object.entries(input)) {
      if (key !== 'input') lines.push({ key: 'console_var_line', values: { name: `{{${key}}}`, value: cutQuoted(value) }, time: start, indent: true });
    }
  }
  results.forEach((step, index) => {
    const failed = Boolean(step.error);
    lines.push({
      key: failed ? 'console_step_line_failed' : 'console_step_line',
      values: { current: index + 1, total, name: step.step_name ?? '', agent: step.radur_name || step.radur_id || '' },
      time: start,
      failed,
    });
    lines.push({
      key: 'console_tokens_line',
      values: { inTokens: step.input_tokens ?? 0, outTokens: step.output_tokens ?? 0, duration: consoleDuration(step.duration_ms ?? 0) },
      time: start,
      indent: true,
    });
    if (failed) lines.push({ key: 'console_error_line', values: { error: step.error ?? '' }, time: start, indent: true, failed: true });
  });
  const end = run.completed_at ?? null;
  const elapsed = (Date.parse(end ?? '') || now) - (Date.parse(start ?? '') || now);
  if (state === 'completed') lines.push({ key: 'console_completed', values: { duration: consoleDuration(Math.max(0, elapsed)), tokens: runTotals(run).tokens }, time: end });
  else if (state === 'failed') lines.push({ key: 'console_failed', values: { error: run.error ?? '' }, time: end, failed: true });
  else if (state === 'running' || state === 'pending') lines.push({ key: 'console_executing', values: { done: results.length, total }, time: null });
  return lines;
}
