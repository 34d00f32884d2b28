import { describe, expect, it } from 'vitest';
import {
  type GraphNode,
  consoleLines,
  type History,
  MAX_UNDO,
  autoLayout,
  recordSnapshot,
  redo,
  undo,
  MAX_IMPORT_DEPTH,
  importGraph,
  boundCount,
  connect,
  kindOf,
  newNode,
  nextNodePosition,
  removeNode,
  formFromInput,
  formatStepDuration,
  formatTokenCount,
  graphToSteps,
  inputSummary,
  isTerminal,
  resultText,
  runInput,
  runStateOf,
  visibleWorkflows,
  workflowParams,
  workflowToGraph,
  type WorkflowTemplate,
  cardParameters,
  readTemplateHandoff,
  templateCategories,
  templateGraph,
  visibleTemplates,
} from './workflows';

describe('run states', () => {
  it.each([
    ['running', 'running', false],
    [{ paused: { reason: 'operator' } }, 'paused', false],
    [{ failed: {}, extra: 1 }, 'pending', false],
    ['cancelled', 'cancelled', true],
    [{ completed: null }, 'completed', true],
    [null, 'pending', false],
  ])('%j reads as %s (terminal: %s)', (state, name, terminal) => {
    expect(runStateOf(state)).toBe(name);
    expect(isTerminal(state)).toBe(terminal);
  });
});

describe('the workflow list', () => {
  it('filters name or description ignoring case and shows the newest first', () => {
    const items = [
      { id: 'a', name: 'Daily digest', created_at: '2026-01-01T00:00:00Z' },
      { id: 'b', name: 'Other', description: 'Sends the DIGEST by mail', created_at: '2026-03-01T00:00:00Z' },
      { id: 'c', name: 'Unrelated', created_at: '2026-02-01T00:00:00Z' },
    ];
    expect(visibleWorkflows(items, 'digest').map((item) => item.id)).toEqual(['b', 'a']);
    expect(visibleWorkflows(items, '').map((item) => item.id)).toEqual(['b', 'c', 'a']);
  });
});

describe('run parameters and input', () => {
  const detail = {
    steps: [
      { name: 'draft', prompt_template: 'Write about {{topic}} for {{audience}} using {{input}}' },
      { name: 'review', prompt_template: 'Check {{draft}} for {{topic}} and {{tone}}' },
    ],
  };

  it('detects placeholders except input and step names, first occurrence first', () => {
    expect(workflowParams(detail).map((param) => [param.name, param.detectedIn, param.required])).toEqual([
      ['topic', 'draft', true],
      ['audience', 'draft', true],
      ['tone', 'review', true],
    ]);
  });

  it('prefers the declared schema with its defaults', () => {
    const params = workflowParams({ ...detail, input_schema: [{ name: 'lang', default: 'en' }, { name: 'n', param_type: 'number', required: false }] });
    expect(params).toEqual([
      { name: 'lang', description: '', param_type: 'string', required: true, default: 'en' },
      { name: 'n', description: '', param_type: 'number', required: false, default: undefined },
    ]);
  });

  const params = workflowParams(detail);
  it.each([
    [{}, '  raw text ', '  raw text '],
    [{ topic: '  ' }, 'free', 'free'],
    [{ topic: ' cats ' }, '', { topic: 'cats' }],
    [{ topic: 'cats', tone: 'dry' }, ' more ', { topic: 'cats', tone: 'dry', input: 'more' }],
  ])('values %j with free text %j are sent as %j', (values, freeText, sent) => {
    expect(runInput(params, values as Record<string, string>, freeText)).toEqual(sent);
  });

  it('gives a run input back to the form', () => {
    expect(formFromInput(params, '{"topic":"cats","input":"go","stray":1}')).toEqual({ values: { topic: 'cats' }, freeText: 'go' });
    expect(formFromInput(params, 'plain words')).toEqual({ values: {}, freeText: 'plain words' });
  });

  it.each([
    ['{"topic":"a very long topic that goes on","input":"x"}', 'topic: a very long topic th'],
    ['{"input":"only the text"}', 'only the text'],
    ['x'.repeat(80), 'x'.repeat(60)],
    ['', ''],
  ])('summarises input %s', (input, summary) => {
    expect(inputSummary(input)).toBe(summary);
  });

  it.each([
    [90_000, '1.5m'],
    [2_300, '2.3s'],
    [999, '999ms'],
    [undefined, '0ms'],
  ])('a step of %s ms shows as %s', (ms, text) => {
    expect(formatStepDuration(ms)).toBe(text);
  });

  it('shows token counts and run texts', () => {
    expect(formatTokenCount(1_234)).toBe('1.2k');
    expect(formatTokenCount(999)).toBe('999');
    expect(resultText({ output: 'done', message: 'm' })).toBe('done');
    expect(resultText({ output: '', message: 'queued' })).toBe('queued');
    expect(resultText({ run_id: 'r' } as never)).toContain('"run_id": "r"');
  });
});

const node = (id: string, data: GraphNode['data']): GraphNode => ({ id, type: 'custom', position: { x: 0, y: 0 }, data });

describe('saving a graph as workflow steps', () => {
  it('keeps only bound nodes, in array order, with their binding and defaults', () => {
    const steps = graphToSteps([
      node('start', { nodeType: 'start', label: 'Start' }),
      node('b', { radurSource: 'name', radurName: ' writer ', radurId: 'id-1', description: 'Write it' }),
      node('c', { radurSource: 'instance', radurId: '', radurType: 'coder', label: 'Code', requiredSkills: [' git ', ''] }),
    ]);
    expect(steps).toEqual([
      { name: 'Step 1', radur_name: 'writer', prompt: 'Write it', timeout_secs: 120, mode: 'sequential', error_mode: 'fail' },
      { name: 'Code', radur_type: 'coder', required_skills: ['git'], prompt: '', timeout_secs: 120, mode: 'sequential', error_mode: 'fail' },
    ]);
  });

  it('has no steps when no node is bound', () => {
    expect(graphToSteps([node('a', { nodeType: 'radur', label: 'A' }), node('s', { nodeType: 'start' })])).toEqual([]);
  });

  it.each([
    [{ stepMode: 'loop' }, { loop: { max_iterations: 5, until: '' } }, 'fail'],
    [{ stepMode: 'conditional', condition: 'yes' }, { conditional: { condition: 'yes' } }, 'fail'],
    [{ stepMode: 'fan_out', errorMode: 'retry' }, 'fan_out', { retry: { max_retries: 3 } }],
    [{ errorMode: 'skip' }, 'sequential', 'skip'],
  ])('node %j saves mode %j and error mode %j', (data, mode, errorMode) => {
    const [step] = graphToSteps([node('n', { radurName: 'a', ...data })]);
    expect(step.mode).toEqual(mode);
    expect(step.error_mode).toEqual(errorMode);
  });

  it('resolves dependencies by id, or by a label exactly one bound node has', () => {
    const steps = graphToSteps([
      node('one', { radurName: 'a', label: 'Same' }),
      node('two', { radurName: 'a', label: 'Same' }),
      node('three', { radurName: 'a', label: 'Unique' }),
      node('four', { radurName: 'a', label: 'Last', dependsOn: ['Same', 'two', 'Unique', 'two', 'missing'] }),
      node('five', { radurName: 'a', label: 'Lone', dependsOn: ['missing'] }),
    ]);
    expect(steps[3].depends_on).toEqual(['Same', 'Unique']);
    expect(steps[4]).not.toHaveProperty('depends_on');
  });
});

describe('opening a saved workflow as a graph', () => {
  it('takes a stored layout as it is', () => {
    const layout = { nodes: [node('x', { label: 'X' })], edges: [] };
    expect(workflowToGraph({ steps: [{ name: 'ignored' }], layout })).toEqual(layout);
  });

  it('chains steps without dependencies from left to right', () => {
    const graph = workflowToGraph({
      steps: [
        { name: 'a', prompt_template: 'p', radur: { radur_name: 'w' }, session_mode: 'new' },
        { name: 'b', radur: { radur_id: 'id-9' } },
        { name: 'c', radur: { radur_type: 't' }, required_skills: ['s'] },
      ],
    });
    expect(graph.nodes.map((n) => [n.id, n.position.x, n.data.radurSource])).toEqual([
      ['node-0', 80, 'name'],
      ['node-1', 340, 'instance'],
      ['node-2', 600, 'type'],
    ]);
    expect(graph.nodes[0].data).toMatchObject({ label: 'a', prompt: 'p', radurName: 'w', sessionMode: 'new' });
    expect(graph.edges.map((e) => [e.id, e.source, e.target])).toEqual([
      ['e-0', 'node-0', 'node-1'],
      ['e-1', 'node-1', 'node-2'],
    ]);
    // Saved again, the steps keep their names and bindings.
    expect(graphToSteps(graph.nodes).map((step) => [step.name, step.radur_name ?? step.radur_id ?? step.radur_type])).toEqual([
      ['a', 'w'],
      ['b', 'id-9'],
      ['c', 't'],
    ]);
  });

  it('draws dashed depends edges when a step names its dependencies', () => {
    const graph = workflowToGraph({ steps: [{ name: 'a' }, { name: 'b' }, { name: 'c', depends_on: ['a', 'b'] }] });
    expect(graph.edges.map((e) => [e.id, e.source, e.target, e.label, e.style?.strokeDasharray])).toEqual([
      ['dep-2-0', 'node-0', 'node-2', 'depends', '6 3'],
      ['dep-2-1', 'node-1', 'node-2', 'depends', '6 3'],
    ]);
  });
});

describe('editing the graph', () => {
  it('places new nodes right of the right-most visible node with the kind preset', () => {
    const first = newNode(kindOf('loop'), { label: 'Loop', description: 'Repeat actions' }, [], 1000);
    expect(first.id).toMatch(/^loop-1000-[0-9a-z]{3}$/);
    expect(first.position).toEqual({ x: 80, y: 100 });
    expect(first.data).toEqual({ nodeType: 'loop', label: 'Loop', description: 'Repeat actions', stepMode: 'loop' });
    const nodes = [first, { ...node('wide', {}), position: { x: 400, y: 0 }, width: 300 }, { ...node('gone', {}), position: { x: 2000, y: 0 }, hidden: true }];
    expect(nextNodePosition(nodes)).toEqual({ x: 740, y: 100 });
    expect(kindOf('mystery').nodeType).toBe('radur');
  });

  it('never joins a node to itself or draws an edge twice', () => {
    const once = connect([], 'a', 'b', 1);
    expect(once).toHaveLength(1);
    expect(connect(once, 'a', 'b', 2)).toBe(once);
    expect(connect(once, 'a', 'a', 3)).toBe(once);
  });

  it('removes a node with its edges and the dependencies on it', () => {
    const graph = {
      nodes: [node('a', { radurName: 'x' }), node('b', { radurName: 'x', dependsOn: ['a', 'c'] }), node('c', { radurName: 'x' })],
      edges: connect(connect([], 'a', 'b', 1), 'c', 'b', 2),
    };
    const left = removeNode(graph, 'a');
    expect(left.nodes.map((n) => n.id)).toEqual(['b', 'c']);
    expect(left.nodes[0].data.dependsOn).toEqual(['c']);
    expect(left.edges.map((e) => e.source)).toEqual(['c']);
    expect(boundCount(left.nodes)).toBe(2);
  });
});

describe('importing a workflow file', () => {
  const file = () => ({
    name: 'flow',
    nodes: [
      { id: 'a', position: { x: 0, y: 0 }, data: { label: 'Fetch', radurName: 'w', _runState: 'running' } },
      { id: 'b', position: { x: 260, y: 0 }, data: { label: 'Sum', radurName: 'w', dependsOn: ['Fetch'] } },
    ],
    edges: [{ id: 'e1', source: 'a', target: 'b' }],
  });

  it('accepts a valid file, resolving dependencies to ids and clearing run marks', () => {
    const graph = importGraph(file());
    expect(graph?.name).toBe('flow');
    expect(graph?.nodes[1].data.dependsOn).toEqual(['a']);
    expect(graph?.nodes[0].data).not.toHaveProperty('_runState');
  });

  const broken: [string, (f: ReturnType<typeof file>) => unknown][] = [
    ['an edge from a node to itself', (f) => ({ ...f, edges: [{ id: 'e1', source: 'a', target: 'a' }] })],
    ['a duplicate node id', (f) => ({ ...f, nodes: [f.nodes[0], { ...f.nodes[1], id: 'a' }] })],
    ['a duplicate edge id', (f) => ({ ...f, edges: [f.edges[0], { id: 'e1', source: 'b', target: 'a' }] })],
    ['an edge to an unknown node', (f) => ({ ...f, edges: [{ id: 'e1', source: 'a', target: 'zz' }] })],
    ['a dangling dependency', (f) => ({ ...f, nodes: [f.nodes[0], { ...f.nodes[1], data: { ...f.nodes[1].data, dependsOn: ['missing'] } }] })],
    ['a dependency on itself', (f) => ({ ...f, nodes: [f.nodes[0], { ...f.nodes[1], data: { ...f.nodes[1].data, dependsOn: ['b'] } }] })],
    ['dependencies on an unbound node', (f) => ({ ...f, nodes: [f.nodes[0], { ...f.nodes[1], data: { label: 'Sum', dependsOn: ['a'] } }] })],
    ['a position that is not a number', (f) => ({ ...f, nodes: [{ ...f.nodes[0], position: { x: 'left', y: 0 } }, f.nodes[1]] })],
    ['a blank node id', (f) => ({ ...f, nodes: [{ ...f.nodes[0], id: ' ' }, f.nodes[1]] })],
    ['a text timeout', (f) => ({ ...f, nodes: [{ ...f.nodes[0], data: { ...f.nodes[0].data, timeoutSecs: '60' } }, f.nodes[1]] })],
    ['a parent that is not a node', (f) => ({ ...f, nodes: [{ ...f.nodes[0], parentId: 'nowhere' }, f.nodes[1]] })],
    ['no edge list', (f) => ({ nodes: f.nodes })],
    ['a name that is not text', (f) => ({ ...f, name: 7 })],
  ];
  it.each(broken)('refuses %s', (_, change) => {
    expect(importGraph(change(file()))).toBeNull();
  });

  it('refuses node data nested deeper than the bound', () => {
    let data: Record<string, unknown> = { label: 'leaf' };
    for (let depth = 0; depth <= MAX_IMPORT_DEPTH; depth += 1) data = { nodes: [{ id: `n${depth}`, position: { x: 0, y: 0 }, data }] };
    expect(importGraph({ nodes: [{ id: 'top', position: { x: 0, y: 0 }, data }], edges: [] })).toBeNull();
  });

  it('imports again what the editor exports after a node was deleted', () => {
    const graph = importGraph(file())!;
    const left = removeNode(graph, 'a');
    expect(importGraph(JSON.parse(JSON.stringify({ ...left, name: 'flow' })))).not.toBeNull();
  });
});

describe('automatic layout and undo', () => {
  const at = (id: string, y: number): GraphNode => ({ id, type: 'custom', position: { x: 0, y }, data: {} });

  it('layers by longest path and keeps the order within a layer', () => {
    const nodes = [at('c', 0), at('a', 10), at('b', 20), at('d', 30)];
    const edges = connect(connect(connect([], 'a', 'b', 1), 'b', 'c', 2), 'a', 'c', 3);
    const placed = Object.fromEntries(autoLayout(nodes, edges).map((node) => [node.id, node.position]));
    expect(placed).toEqual({ a: { x: 80, y: 80 }, d: { x: 80, y: 210 }, b: { x: 340, y: 80 }, c: { x: 600, y: 80 } });
  });

  it('finishes on a cycle', () => {
    const edges = connect(connect(connect([], 'a', 'b', 1), 'b', 'c', 2), 'c', 'a', 3);
    expect(autoLayout([at('a', 0), at('b', 0), at('c', 0)], edges)).toHaveLength(3);
  });

  it('steps back and forward through at most the bounded snapshots', () => {
    let history: History<number> = { past: [], future: [] };
    for (let value = 0; value < MAX_UNDO + 5; value += 1) history = recordSnapshot(history, value);
    expect(history.past).toHaveLength(MAX_UNDO);
    expect(history.past[0]).toBe(5);
    const back = undo(history, 100)!;
    expect(back.value).toBe(MAX_UNDO + 4);
    const forward = redo(back.history, back.value)!;
    expect(forward.value).toBe(100);
    expect(recordSnapshot(back.history, back.value).future).toEqual([]);
    expect(undo({ past: [], future: [] }, 1)).toBeNull();
  });
});

describe('the run console', () => {
  it('lists the start, the variables, each step and a failure', () => {
    const lines = consoleLines({
      id: 'r',
      state: 'failed',
      input: '{"topic":"cats","input":"go"}',
      started_at: '2026-01-01T10:00:00Z',
      completed_at: '2026-01-01T10:01:30Z',
      total_steps: 2,
      error: 'step two broke',
      step_results: [
        { step_name: 'one', radur_name: 'w', input_tokens: 10, output_tokens: 5, duration_ms: 1500 },
        { step_name: 'two', radur_id: 'id-2', error: 'boom', duration_ms: 90_000 },
      ],
    });
    expect(lines.map((line) => line.key)).toEqual([
      'console_started',
      'console_var_line',
      'console_step_line',
      'console_tokens_line',
      'console_step_line_failed',
      'console_tokens_line',
      'console_error_line',
      'console_failed',
    ]);
    expect(lines[1].values).toEqual({ name: '{{topic}}', value: '"cats"' });
    expect(lines[4].values).toMatchObject({ current: 2, total: 2, agent: 'id-2' });
    expect(lines[5].values.duration).toBe('1.5m');
    expect(lines[3].values.duration).toBe('1.5s');
  });

  it('ends a running run with its progress and no time', () => {
    const lines = consoleLines({ id: 'r', state: { running: {} }, input: 'plain', step_results: [] });
    expect(lines[0].values.steps).toBe('?');
    expect(lines[lines.length - 1]).toEqual({ key: 'console_executing', values: { done: 0, total: '?' }, time: null });
  });
});

describe('workflow templates', () => {
  const templates: WorkflowTemplate[] = [
    { id: 'a', name: 'Research', category: 'research', tags: ['web'], i18n: { ru: { name: 'Исследование' } } },
    { id: 'b', name: 'Digest', description: 'daily news', category: 'research' },
    { id: 'c', name: 'Triage', tags: ['support'] },
  ];

  it('counts categories most used first, with missing ones as uncategorized', () => {
    expect(templateCategories(templates)).toEqual([
      { category: null, count: 3 },
      { category: 'research', count: 2 },
      { category: 'uncategorized', count: 1 },
    ]);
    expect(visibleTemplates(templates, '', 'uncategorized', 'en').map((item) => item.id)).toEqual(['c']);
  });

  it('searches the localised name, description and tags', () => {
    expect(visibleTemplates(templates, 'исслед', null, 'ru-RU').map((item) => item.id)).toEqual(['a']);
    expect(visibleTemplates(templates, 'исслед', null, 'en').map((item) => item.id)).toEqual([]);
    expect(visibleTemplates(templates, 'NEWS', null, 'en').map((item) => item.id)).toEqual(['b']);
    expect(visibleTemplates(templates, 'support', null, 'en').map((item) => item.id)).toEqual(['c']);
  });

  it('draws dependencies as edges, and a chain when none resolves', () => {
    const withDeps = templateGraph({ id: 'x', steps: [{ name: 'fetch' }, { name: 'sum', depends_on: ['fetch', 'ghost'] }, { name: 'mail', depends_on: ['fetch'] }] });
    expect(withDeps.edges.map((edge) => edge.id)).toEqual(['e-0-1', 'e-0-2']);
    expect(withDeps.nodes[2]).toMatchObject({ id: 'node-2', position: { x: 570, y: 100 }, data: { label: 'mail', nodeType: 'radur' } });
    const chain = templateGraph({ id: 'y', steps: [{ name: 'a', depends_on: ['ghost'] }, { name: 'b' }, { name: 'c' }] });
    expect(chain.edges.map((edge) => [edge.id, edge.source, edge.target])).toEqual([
      ['e-0', 'node-0', 'node-1'],
      ['e-1', 'node-1', 'node-2'],
    ]);
    expect(templateGraph({ id: 'z', steps: [{ name: 'only' }] }).edges).toEqual([]);
  });

  it('shows required parameters first on a card, at most six', () => {
    const parameters = Array.from({ length: 8 }, (_, index) => ({ name: `p${index}`, description: '', param_type: 'string', required: index === 7 }));
    const { shown, more } = cardParameters({ id: 'p', parameters });
    expect(shown.map((param) => param.name)).toEqual(['p7', 'p0', 'p1', 'p2', 'p3', 'p4']);
    expect(more).toBe(2);
  });

  it('reads a handed-over graph, filling ids and positions, and refuses a broken one', () => {
    const graph = readTemplateHandoff(JSON.stringify({ nodes: [{ data: { label: 'x' } }, { id: 'n2', position: { x: 1, y: 2 }, data: {} }], name: 'T', workflowId: 'w1' }));
    expect(graph?.nodes[0].position).toEqual({ x: 50, y: 0 });
    expect(graph?.nodes[0].id).toMatch(/^custom-\d+-0$/);
    expect(graph?.nodes[1]).toMatchObject({ id: 'n2', position: { x: 1, y: 2 }, type: 'custom' });
    expect(graph).toMatchObject({ name: 'T', edges: [], workflowId: 'w1' });
    expect(readTemplateHandoff('{')).toBeNull();
    expect(readTemplateHandoff('{"nodes":3}')).toBeNull();
  });
});
