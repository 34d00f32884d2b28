import { describe, expect, it } from 'vitest';
import { addChoice, matchingOptions } from '../components/MultiSelect';
import { catalogueNames, toolConflicts, toolCounts, toolsSaveBody } from './agentTools';

describe('agent tools editor', () => {
  it.each([
    ['no overlap', ['a', 'b'], ['c'], []],
    ['one tool in both lists', ['a', 'b'], ['b', 'c'], ['b']],
    ['a tool listed twice counts once', ['b', 'a', 'b'], ['b', 'a'], ['b', 'a']],
    ['a pattern matches nothing but itself', ['file_*'], ['file_read'], []],
    ['empty lists', [], [], []],
  ])('finds the tools both allowed and blocked: %s', (_name, allow, block, both) => {
    expect(toolConflicts(allow, block)).toEqual(both);
  });

  it('saves the declared tools and the blocklist as edited and drops blocked tools from the allowlist', () => {
    expect(toolsSaveBody({ declared: ['file_read', 'shell_exec'], allow: ['file_read', 'shell_exec', 'mcp_*'], block: ['shell_exec'] })).toEqual({
      capabilities_tools: ['file_read', 'shell_exec'],
      tool_allowlist: ['file_read', 'mcp_*'],
      tool_blocklist: ['shell_exec'],
    });
    expect(toolsSaveBody({ declared: [], allow: [], block: [] })).toEqual({ capabilities_tools: [], tool_allowlist: [], tool_blocklist: [] });
  });

  it('counts the lists against the catalogue, whose tools are named once each', () => {
    const names = catalogueNames([{ name: 'file_read' }, { name: 'file_read' }, { name: '' }, null, { description: 'nameless' }, { name: 'shell_exec' }]);
    expect(names).toEqual(['file_read', 'shell_exec']);
    expect(toolCounts({ declared: ['a'], allow: ['a', 'b'], block: [] }, names.length)).toEqual({ declared: 1, available: 2, allowed: 2, blocked: 0 });
  });

  it('offers options not yet chosen that hold the query in any case, bounded, and adds typed text once', () => {
    const options = ['file_read', 'file_write', 'shell_exec', 'file_read'];
    expect(matchingOptions(options, ['file_write'], ' FILE ')).toEqual(['file_read']);
    expect(matchingOptions(options, [], '')).toEqual(['file_read', 'file_write', 'shell_exec']);
    expect(matchingOptions(options, [], '', 2)).toHaveLength(2);
    expect(addChoice(['a'], '  mcp_*  ')).toEqual(['a', 'mcp_*']);
    expect(addChoice(['a'], 'a')).toEqual(['a']);
    expect(addChoice(['a'], '   ')).toEqual(['a']);
  });
});
