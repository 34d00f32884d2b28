import { describe, expect, it } from 'vitest';
import { approvalFromToolResult, isContextLimitError, parseMentions } from './transcript';

describe('context-limit detection', () => {
  it.each([
    ['code decides: limit', 'anything', 'context_length_exceeded', true],
    ['code decides: not a limit', 'prompt is too long', 'rate_limited', false],
    ['HTTP code falls through to the text', 'maximum context length reached', 'HTTP_400', true],
    ['text marker without a code', 'Error: prompt is too long for this model', undefined, true],
    ['rate limit text wins', 'prompt is too long; rate limit hit', undefined, false],
    ['no text', undefined, undefined, false],
    ['unrelated text', 'connection reset', undefined, false],
  ])('%s', (_name, text, code, expected) => {
    expect(isContextLimitError(text, code)).toBe(expected);
  });
});

describe('mentions', () => {
  const agents = [
    { id: '1', name: 'ops' },
    { id: '2', name: 'ops-lead' },
    { id: '3', name: 'a.b' },
  ];
  it('matches the longest name, once per agent, not inside a longer word', () => {
    expect(parseMentions('@OPS-lead and @ops, again @ops; @opsx @axb @a.b', agents)).toEqual([
      { radur_id: '2', name: 'ops-lead' },
      { radur_id: '1', name: 'ops' },
      { radur_id: '3', name: 'a.b' },
    ]);
  });
});

describe('approvals announced by a tool result', () => {
  const uuid = '123e4567-e89b-12d3-a456-426614174000';
  it('reads the request id from the frame or the result text', () => {
    expect(approvalFromToolResult({ tool: 'shell', approval_request_id: uuid }, '')).toEqual({
      id: uuid,
      toolName: 'shell',
      description: "Tool 'shell' requires human approval",
      action: '',
    });
    const text = `Tool 'file_write' requires human approval. Request submitted (ID: ${uuid})`;
    expect(approvalFromToolResult({ tool: 'x', approval_request_id: 'short' }, text)).toMatchObject({ id: uuid, toolName: 'file_write' });
    expect(approvalFromToolResult({ tool: 'x' }, 'done')).toBeNull();
  });
});
