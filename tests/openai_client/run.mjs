// The official openai package as a new user's program would use it, against
// the built daemon's OpenAI-compatible endpoints.
//
//   node run.mjs --daemon <corvexa-daemon> --provider <browser_fake_provider>
//
// Starts the scripted fake provider and the daemon on a temporary home with
// an API key, spawns an agent that talks to the provider, then with the
// package's client: a blocking completion, a streamed one whose turn calls a
// tool before it answers, the model list, and an unknown model. Exits 0 when
// every step passed, 1 with the failing step otherwise.

import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { SKIP, fail, fakeManifest, main, requireFile, startDaemon, startProvider, step } from '../support/node/harness.mjs';

const API_KEY = 'openai-client-test-key';
const KEY_ENV = 'OPENAI_CLIENT_TEST_PROVIDER_KEY';
const AGENT = 'compat-helper';
const BLOCKING_REPLY = 'Hello from the agent';
const STREAMED_REPLY = 'Looked it up and done';
const TOOL_CALL = `tool:no_such_tool:${JSON.stringify({ query: 'weather' })}`;

const { values: args } = parseArgs({ options: { daemon: { type: 'string' }, provider: { type: 'string' } } });

// The package is installed by scripts/install-deps.sh. On a developer's
// machine that has not run it the test is skipped with that advice; on CI
// (CI set to true) a missing package is a failure, since there the script
// has run and the package must be there.
async function loadOpenAi() {
  try {
    return (await import('openai')).default;
  } catch {
    const advice = 'the openai package is not installed: run scripts/install-deps.sh (npm ci in tests/openai_client)';
    if ((process.env.CI ?? '').toLowerCase() === 'true') fail(advice);
    console.log(`SKIP: ${advice}`);
    return null;
  }
}


async function run(home, cleanups) {
  requireFile(args.daemon, 'corvexa-daemon');
  requireFile(args.provider, 'browser_fake_provider');
  const OpenAI = await loadOpenAi();
  if (!OpenAI) return SKIP;
  fs.writeFileSync(path.join(home, 'config.toml'), `api_key = "${API_KEY}"\n`);

  step('start the fake provider and the daemon');
  const provider = await startProvider(args.provider, [`chat:${BLOCKING_REPLY}`, TOOL_CALL, STREAMED_REPLY]);
  cleanups.push(() => provider.child.stdin.end());
  const daemon = await startDaemon(args.daemon, home, { [KEY_ENV]: 'sk-openai-client-test' });
  cleanups.push(() => daemon.stop());

  step('spawn an agent');
  const spawned = await fetch(`${daemon.base}/api/agents`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${API_KEY}` },
    body: JSON.stringify({ manifest_toml: fakeManifest(AGENT, provider.port) }),
  });
  if (!spawned.ok) fail(`spawning answered ${spawned.status}: ${(await spawned.text()).slice(0, 300)}`);

  const client = new OpenAI({ baseURL: `${daemon.base}/v1`, apiKey: API_KEY, maxRetries: 0, timeout: 120_000 });

  step('a blocking completion');
  const completion = await client.chat.completions.create({
    model: `corvexa:${AGENT}`,
    messages: [{ role: 'user', content: 'Say hello' }],
  });
  const answer = completion.choices[0];
  if (answer?.message?.content !== BLOCKING_REPLY) fail(`the reply is ${JSON.stringify(answer)}`);
  if (completion.model !== AGENT || answer.finish_reason !== 'stop') fail(`the completion is ${JSON.stringify(completion)}`);
  const { usage } = completion;
  if (usage.total_tokens !== usage.prompt_tokens + usage.completion_tokens || usage.completion_tokens === 0) {
    fail(`the usage is ${JSON.stringify(usage)}`);
  }

  step('a streamed completion whose turn calls a tool first');
  const stream = await client.chat.completions.create({
    model: AGENT,
    stream: true,
    messages: [{ role: 'user', content: 'Look something up' }],
  });
  let text = '';
  let toolName = null;
  let toolArguments = '';
  let finish = null;
  const ids = new Set();
  for await (const chunk of stream) {
    ids.add(chunk.id);
    const choice = chunk.choices[0];
    text += choice.delta.content ?? '';
    for (const call of choice.delta.tool_calls ?? []) {
      if (call.index !== 0) fail(`a tool call has index ${call.index}`);
      if (call.function?.name) toolName = call.function.name;
      toolArguments += call.function?.arguments ?? '';
    }
    if (choice.finish_reason) finish = choice.finish_reason;
  }
  if (text !== STREAMED_REPLY) fail(`the streamed text is ${JSON.stringify(text)}`);
  if (toolName !== 'no_such_tool' || JSON.parse(toolArguments).query !== 'weather') {
    fail(`the streamed tool call is ${toolName} ${toolArguments}`);
  }
  if (finish !== 'stop' || ids.size !== 1) fail(`the stream ended with ${finish} over ${ids.size} ids`);

  step('the model list');
  const models = [];
  for await (const model of client.models.list()) models.push(model.id);
  if (!models.includes(`corvexa:${AGENT}`)) fail(`the models are ${JSON.stringify(models)}`);

  step('an unknown model');
  try {
    await client.chat.completions.create({ model: 'corvexa:nobody', messages: [{ role: 'user', content: 'hi' }] });
    fail('an unknown model was answered');
  } catch (error) {
    if (!(error instanceof OpenAI.NotFoundError) || error.code !== 'model_not_found') {
      fail(`an unknown model failed with ${error?.constructor?.name} ${error?.code}: ${error?.message}`);
    }
  }
  return 0;
}

await main('openai-client', run);
