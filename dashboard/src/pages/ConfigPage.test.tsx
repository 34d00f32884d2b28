import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { daemon, json, renderApp, setUpAppTests } from '../test-app';

setUpAppTests();

const SCHEMA = {
  properties: {
    log_level: { type: 'string' },
    provider_urls: { type: 'object', additionalProperties: { type: 'string' } },
    provider_request_timeout_secs: { type: 'object', additionalProperties: { type: 'integer' } },
    fallback_providers: { type: 'array', items: { $ref: '#/definitions/Fallback' } },
    llm: { allOf: [{ $ref: '#/definitions/Llm' }] },
    memory: { allOf: [{ $ref: '#/definitions/Memory' }] },
    default_model: { allOf: [{ $ref: '#/definitions/Model' }] },
    approval: { allOf: [{ $ref: '#/definitions/Approval' }] },
  },
  definitions: {
    Fallback: { type: 'object', properties: { provider: { type: 'string' }, model: { type: 'string' }, base_url: { type: ['string', 'null'] } } },
    Llm: { type: 'object', properties: { auxiliary: { type: 'object', additionalProperties: { type: 'array', items: { type: 'string' } } } } },
    Memory: { type: 'object', properties: { decay_rate: { type: 'number' } } },
    Model: { type: 'object', additionalProperties: {}, properties: { api_key_env: { type: 'string' }, model: { type: 'string' }, provider: { type: 'string' } } },
    Approval: { type: 'object', properties: { auto_approve: { type: 'boolean' }, require_approval: { type: 'array', items: { type: 'string' } } } },
  },
  // Listed out of the category's order, with one section no category names.
  'x-sections': [
    { key: 'provider_request_timeout_secs', struct_field: 'provider_request_timeout_secs' },
    { key: 'general', root_level: true, fields: ['log_level'] },
    { key: 'provider_urls', struct_field: 'provider_urls' },
    { key: 'fallback_providers', struct_field: 'fallback_providers' },
    { key: 'llm', struct_field: 'llm', hot_reloadable: true },
    { key: 'memory', struct_field: 'memory' },
    { key: 'unnamed', struct_field: 'unnamed' },
    { key: 'default_model', struct_field: 'default_model', hot_reloadable: true },
    { key: 'approval', struct_field: 'approval' },
  ],
  'x-ui-options': {
    '/default_model/provider': { select: ['openai', 'ollama', 'groq'] },
    '/default_model/model': {
      select_objects: [
        { id: 'gpt-4o-mini', name: 'GPT-4o mini', provider: 'openai' },
        { id: 'llama3', name: 'Llama 3', provider: 'ollama' },
        { id: 'qwen', name: 'Qwen', provider: 'ollama' },
      ],
    },
  },
  'x-aux-tasks': ['compression', 'title'],
  'x-non-writable': [],
};

const CONFIG = {
  log_level: 'info',
  provider_urls: { ollama: 'http://lan:11434/v1' },
  provider_request_timeout_secs: { openai: 30 },
  fallback_providers: [{ provider: 'groq', model: 'llama', base_url: null }],
  llm: { auxiliary: { title: ['openai:gpt-4o-mini'] } },
  memory: { decay_rate: 0.1 },
  default_model: { provider: 'openai', model: 'gpt-4o-mini', api_key_env: 'OPENAI_API_KEY' },
  approval: { auto_approve: true, require_approval: ['shell_exec'] },
};

/** The daemon the page talks to; every write and every read of the raw file is kept. */
function configDaemon(exportAnswer: () => Response = () => new Response('log_level = "info"\n', { status: 200 }), writable = true) {
  const writes: { path: string; value: unknown }[] = [];
  const exports = { count: 0 };
  daemon({
    '/api/auth/dashboard-check': json({ mode: 'none', sso_providers: [] }),
    '/api/config/schema': json(SCHEMA),
    '/api/config': json(CONFIG),
    '/api/config/status': json({ writable, source: 'configmap/radur', checksum: 'abc123' }),
    '/api/config/set': (init) => {
      writes.push(JSON.parse(String(init?.body)) as { path: string; value: unknown });
      return new Response(JSON.stringify({ status: 'applied' }), { status: 200 });
    },
    '/api/config/export': () => {
      exports.count += 1;
      return exportAnswer();
    },
    '/api/providers': json({ providers: [{ id: 'openai' }] }),
    '/api/models': json({ models: [{ id: 'gpt-4o-mini', provider: 'openai' }, { id: 'llama3', provider: 'ollama' }] }),
  });
  return { writes, exports };
}

const tab = (section: string) => screen.getAllByTestId('config-section-tab').find((button) => button.dataset.section === section)!;

async function openGeneral() {
  const router = renderApp('/dashboard/config/general');
  await screen.findByTestId('config-section-tabs');
  return router;
}

describe('configuration page sections', () => {
  it('tabs the sections the schema lists in the category\'s order, one at a time, and marks the one with edits', async () => {
    const { writes } = configDaemon();
    await openGeneral();
    expect(screen.getAllByTestId('config-section-tab').map((button) => button.dataset.section)).toEqual([
      'general',
      'default_model',
      'llm',
      'fallback_providers',
      'provider_urls',
      'provider_request_timeout_secs',
    ]);
    expect(screen.getAllByTestId('config-section').map((section) => section.dataset.section)).toEqual(['general']);
    fireEvent.click(tab('provider_urls'));
    const map = await screen.findByTestId('config-map');
    const [key] = within(map).getAllByTestId('config-map-key') as HTMLInputElement[];
    expect(key.value).toBe('ollama');
    fireEvent.click(within(map).getByTestId('config-map-add'));
    const keys = within(map).getAllByTestId('config-map-key');
    const values = within(map).getAllByTestId('config-map-value');
    fireEvent.change(keys[1], { target: { value: ' groq ' } });
    fireEvent.change(values[1], { target: { value: 'https://groq.example/v1' } });
    expect(within(tab('provider_urls')).getByTestId('config-section-dot')).toBeTruthy();
    expect(within(tab('general')).queryByTestId('config-section-dot')).toBeNull();
    // A key used twice is flagged before anything is written.
    fireEvent.change(keys[1], { target: { value: 'ollama' } });
    expect(within(map).getAllByTestId('config-map-duplicate')).toHaveLength(2);
    fireEvent.change(keys[1], { target: { value: ' groq ' } });
    await act(async () => fireEvent.click(screen.getByTestId('config-save-all')));
    await waitFor(() => expect(writes).toEqual([{ path: 'provider_urls', value: { ollama: 'http://lan:11434/v1', groq: 'https://groq.example/v1' } }]));
    // Searching looks through every section and takes the tabs out of use.
    fireEvent.change(screen.getByTestId('config-search'), { target: { value: 'decay' } });
    expect(screen.queryAllByTestId('config-section')).toHaveLength(0);
    fireEvent.change(screen.getByTestId('config-search'), { target: { value: 'provider' } });
    expect(screen.getAllByTestId('config-section').map((section) => section.dataset.section)).toEqual(['default_model', 'fallback_providers', 'provider_urls', 'provider_request_timeout_secs']);
    // Of a section the search does not name, only the fields it names.
    const paths = screen.getAllByTestId('config-field').map((entry) => entry.dataset.path);
    expect(paths.slice(0, 1)).toEqual(['default_model.provider']);
    expect(paths).not.toContain('default_model.api_key_env');
    // The match is marked in the labels and names.
    expect(screen.getAllByText('Provider', { selector: 'mark' }).length).toBeGreaterThan(0);
    expect((tab('general') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByTestId('config-search'), { key: 'Escape' });
    expect((screen.getByTestId('config-search') as HTMLInputElement).value).toBe('');
    expect(screen.getAllByTestId('config-section')).toHaveLength(1);
  });

  it('writes a number map only with numbers and gives a row its number back when left holding text', async () => {
    const { writes } = configDaemon();
    await openGeneral();
    fireEvent.click(tab('provider_request_timeout_secs'));
    const value = (await screen.findByTestId('config-map-value')) as HTMLInputElement;
    fireEvent.change(value, { target: { value: 'abc' } });
    expect(screen.queryByTestId('config-save-bar')).toBeNull();
    fireEvent.blur(value);
    expect(value.value).toBe('30');
    fireEvent.change(value, { target: { value: '45' } });
    await act(async () => fireEvent.click(screen.getByTestId('config-save-all')));
    await waitFor(() => expect(writes).toEqual([{ path: 'provider_request_timeout_secs', value: { openai: 45 } }]));
  });

  it('edits list items as JSON: a new item from the schema\'s defaults, a text that does not parse leaves the item be', async () => {
    const { writes } = configDaemon();
    await openGeneral();
    fireEvent.click(tab('fallback_providers'));
    const list = await screen.findByTestId('config-list');
    expect(within(list).getByText('groq')).toBeTruthy();
    const text = within(list).getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.change(text, { target: { value: '{ "provider": ' } });
    expect(screen.queryByTestId('config-save-bar')).toBeNull();
    fireEvent.blur(text);
    expect(JSON.parse(text.value)).toEqual(CONFIG.fallback_providers[0]);
    fireEvent.click(within(list).getByTestId('config-list-add'));
    expect(within(list).getByText('#2')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('config-save-all')));
    await waitFor(() => expect(writes).toEqual([{ path: 'fallback_providers', value: [CONFIG.fallback_providers[0], { provider: '', model: '', base_url: null }] }]));
  });
});

describe('configuration page guards and tools', () => {
  it('asks before a route change loses edits: staying keeps them, discarding goes on', async () => {
    configDaemon();
    const router = await openGeneral();
    fireEvent.click(tab('provider_urls'));
    fireEvent.change(await screen.findByTestId('config-map-value'), { target: { value: 'http://other/v1' } });
    await screen.findByTestId('config-save-bar');
    fireEvent.click(screen.getByTestId('config-category-memory'));
    const dialog = await screen.findByTestId('confirm-dialog');
    expect(dialog.textContent).toContain('You have unsaved changes. Discard them?');
    fireEvent.click(within(dialog).getByText('Cancel'));
    await waitFor(() => expect(screen.queryByTestId('confirm-dialog')).toBeNull());
    expect(router.state.location.pathname).toBe('/config/general');
    expect(screen.getByTestId('config-save-bar').textContent).toContain('1 unsaved');
    fireEvent.click(screen.getByTestId('config-category-memory'));
    const discard = await screen.findByTestId('confirm-dialog-confirm');
    await act(async () => fireEvent.click(discard));
    await waitFor(() => expect(router.state.location.pathname).toBe('/config/memory'));
    // With nothing pending, a route change is not held up.
    await screen.findByTestId('config-section');
    fireEvent.click(screen.getByTestId('config-category-general'));
    await waitFor(() => expect(router.state.location.pathname).toBe('/config/general'));
    expect(screen.queryByTestId('confirm-dialog')).toBeNull();
  });

  it.each([
    ['the file', () => new Response('log_level = "info"\n', { status: 200 }), 'log_level = "info"'],
    ['a failure', () => new Response(JSON.stringify({ error: { code: 'internal', message: 'disk' } }), { status: 500 }), 'Failed to load config.toml'],
  ])('reads the raw file only once its viewer is open and shows %s', async (_, answer, shown) => {
    const { exports } = configDaemon(answer);
    await openGeneral();
    expect(exports.count).toBe(0);
    fireEvent.click(screen.getByTestId('config-view-toml'));
    const viewer = await screen.findByTestId('toml-viewer');
    await waitFor(() => expect(viewer.textContent).toContain(shown), { timeout: 8000 });
    expect(viewer.textContent).toContain('config.toml');
  });

  it('saves an auxiliary chain only when every entry names a known provider', async () => {
    const { writes } = configDaemon();
    await openGeneral();
    fireEvent.click(tab('llm'));
    const tasks = await screen.findAllByTestId('config-aux-task');
    expect(tasks.map((task) => [task.dataset.task, within(task).getByTestId('config-aux-chain').textContent])).toEqual([
      ['compression', 'Primary (default)'],
      ['title', 'openai:gpt-4o-mini'],
    ]);
    // The section shows no field for the chains table itself.
    expect(screen.queryAllByTestId('config-field')).toHaveLength(0);
    fireEvent.click(within(tasks[0]).getByTestId('config-aux-edit'));
    const dialog = await screen.findByTestId('config-aux-dialog');
    // Suggestions wait for the model list; a check made before it would know only the provider list.
    await waitFor(() => expect(dialog.querySelectorAll('datalist option')).toHaveLength(2));
    fireEvent.change(within(dialog).getByTestId('config-aux-row'), { target: { value: 'nope:model' } });
    await act(async () => fireEvent.click(within(dialog).getByTestId('config-aux-save')));
    expect((await screen.findAllByTestId('toast')).map((toast) => toast.textContent).join(' ')).toContain('Unknown provider in "nope:model". Registered: ollama, openai.');
    expect(writes).toEqual([]);
    fireEvent.change(within(dialog).getByTestId('config-aux-row'), { target: { value: ' ollama:llama3 ' } });
    fireEvent.click(within(dialog).getByTestId('config-aux-add'));
    await act(async () => fireEvent.click(within(dialog).getByTestId('config-aux-save')));
    await waitFor(() => expect(writes).toEqual([{ path: 'llm.auxiliary.compression', value: ['ollama:llama3'] }]));
  });
});

const field = (path: string) => screen.getAllByTestId('config-field').find((entry) => entry.dataset.path === path)!;
const select = (path: string) => within(field(path)).getByTestId('config-field-select') as HTMLSelectElement;
const choices = (path: string) => [...select(path).options].map((option) => option.value);

describe('configuration page rules between fields', () => {
  it('offers the chosen provider\'s models and clears a model the new provider does not offer', async () => {
    const { writes } = configDaemon();
    await openGeneral();
    fireEvent.click(tab('default_model'));
    await screen.findByTestId('config-section');
    expect(screen.getAllByTestId('config-field').map((entry) => entry.dataset.path)).toEqual(['default_model.provider', 'default_model.model', 'default_model.api_key_env']);
    expect(choices('default_model.model')).toEqual(['', 'gpt-4o-mini']);
    fireEvent.change(select('default_model.provider'), { target: { value: 'ollama' } });
    expect(choices('default_model.model')).toEqual(['', 'llama3', 'qwen']);
    expect(select('default_model.model').value).toBe('');
    fireEvent.change(select('default_model.model'), { target: { value: 'qwen' } });
    // A model the newly chosen provider offers stays.
    fireEvent.change(select('default_model.provider'), { target: { value: 'ollama' } });
    expect(select('default_model.model').value).toBe('qwen');
    fireEvent.change(select('default_model.provider'), { target: { value: 'groq' } });
    await act(async () => fireEvent.click(screen.getByTestId('config-save-all')));
    await waitFor(() =>
      expect([...writes].sort((a, b) => a.path.localeCompare(b.path))).toEqual([
        { path: 'default_model.model', value: null },
        { path: 'default_model.provider', value: 'groq' },
      ]),
    );
  });

  it('warns while auto-approval is on and tools still need approval, by pending and saved values, and resets a whole section', async () => {
    configDaemon();
    renderApp('/dashboard/config/security');
    await screen.findByTestId('config-approval-conflict');
    const toggle = within(field('approval.auto_approve')).getByRole('checkbox');
    fireEvent.click(toggle);
    expect(screen.queryByTestId('config-approval-conflict')).toBeNull();
    fireEvent.click(toggle);
    fireEvent.change(within(field('approval.require_approval')).getByRole('textbox'), { target: { value: ' , ' } });
    expect(screen.queryByTestId('config-approval-conflict')).toBeNull();
    fireEvent.click(screen.getByTestId('config-reset-all'));
    expect(screen.getByTestId('config-save-bar').textContent).toContain('2 unsaved');
  });

  it('shows a managed configuration read-only: no field takes an edit and nothing can be written', async () => {
    const { writes } = configDaemon(undefined, false);
    await openGeneral();
    const banner = await screen.findByTestId('config-managed');
    expect(banner.textContent).toContain('configmap/radur');
    expect(banner.textContent).toContain('abc123');
    expect((within(field('log_level')).getByRole('textbox') as HTMLInputElement).disabled).toBe(true);
    expect(within(field('log_level')).getByText('Locked — this daemon’s configuration is owned by the deployment.')).toBeTruthy();
    expect(screen.queryByTestId('config-reset-all')).toBeNull();
    fireEvent.click(tab('provider_urls'));
    expect((await screen.findByTestId('config-map-key')).hasAttribute('disabled')).toBe(true);
    expect(screen.queryByTestId('config-map-add')).toBeNull();
    fireEvent.click(tab('llm'));
    expect(await screen.findAllByTestId('config-aux-task')).toHaveLength(2);
    expect(screen.queryByTestId('config-aux-edit')).toBeNull();
    expect(screen.queryByTestId('config-save-bar')).toBeNull();
    expect(screen.queryAllByTestId('config-field-save')).toHaveLength(0);
    expect(writes).toEqual([]);
  });
});

describe('configuration page writes', () => {
  it('keeps an edit changed while its write was on the way, and drops one that was written as it stands', async () => {
    configDaemon();
    const answers: (() => void)[] = [];
    const realFetch = globalThis.fetch;
    // The write waits until the test lets it answer.
    vi.stubGlobal('fetch', (url: string, init?: RequestInit) =>
      String(url).startsWith('/api/config/set')
        ? new Promise<Response>((resolve) => answers.push(() => resolve(new Response(JSON.stringify({ status: 'applied' }), { status: 200 }))))
        : realFetch(url, init),
    );
    await openGeneral();
    const level = within(field('log_level')).getByRole('textbox');
    fireEvent.change(level, { target: { value: 'debug' } });
    fireEvent.click(within(field('log_level')).getByTestId('config-field-save'));
    await waitFor(() => expect(answers).toHaveLength(1));
    fireEvent.change(level, { target: { value: 'trace' } });
    await act(async () => answers[0]());
    await within(field('log_level')).findByTestId('config-field-message');
    expect(screen.getByTestId('config-save-bar').textContent).toContain('1 unsaved');
    expect((level as HTMLInputElement).value).toBe('trace');
    fireEvent.click(within(field('log_level')).getByTestId('config-field-save'));
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]());
    await waitFor(() => expect(screen.queryByTestId('config-save-bar')).toBeNull());
  });
});
