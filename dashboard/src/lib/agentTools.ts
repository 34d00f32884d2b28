// What the agent tools editor works out from the three tool lists of an
// agent: the figures it shows, the tools both allowed and blocked, and the
// body it saves, in which the blocklist wins over the allowlist.

import type { AgentToolSettings } from '../api/endpoints';

/** The three lists being edited. */
export interface ToolListsEdit {
  declared: string[];
  allow: string[];
  block: string[];
}

export const editOfSettings = (settings: AgentToolSettings): ToolListsEdit => ({
  declared: [...settings.capabilities_tools],
  allow: [...settings.tool_allowlist],
  block: [...settings.tool_blocklist],
});

/** The names of the catalogue's tools, each once, in the catalogue's order. */
export function catalogueNames(catalogue: readonly unknown[]): string[] {
  const names = new Set<string>();
  for (const tool of catalogue) {
    const name = (tool as { name?: unknown } | null)?.name;
    if (typeof name === 'string' && name !== '') names.add(name);
  }
  return [...names];
}

/** The allowed tools that are blocked too, each once, in allowlist order. */
export function toolConflicts(allow: readonly string[], block: readonly string[]): string[] {
  const blocked = new Set(block);
  return [...new Set(allow.filter((tool) => blocked.has(tool)))];
}

export interface ToolCounts {
  declared: number;
  available: number;
  allowed: number;
  blocked: number;
}

export const toolCounts = (edit: ToolListsEdit, available: number): ToolCounts => ({
  declared: edit.declared.length,
  available,
  allowed: edit.allow.length,
  blocked: edit.block.length,
});

/** The tool fields a save sends: the allowlist loses every tool the blocklist holds. */
export function toolsSaveBody(edit: ToolListsEdit): { capabilities_tools: string[]; tool_allowlist: string[]; tool_blocklist: string[] } {
  const blocked = new Set(edit.block);
  return {
    capabilities_tools: [...edit.declared],
    tool_allowlist: edit.allow.filter((tool) => !blocked.has(tool)),
    tool_blocklist: [...edit.block],
  };
}
