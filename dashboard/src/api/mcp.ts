// The daemon's MCP server endpoints, one function each.

import { deleteJson, getJson, postJson, putJson, seg } from './client';
import type { McpServerList } from '../lib/mcp';

export const mcpKeys = {
  all: ['mcp'] as const,
  servers: () => ['mcp', 'servers'] as const,
  health: () => ['mcp', 'health'] as const,
};

export const listMcpServers = () => getJson<McpServerList>('/api/mcp/servers');
export const getMcpHealth = () => getJson<{ health?: { status?: string }[] }>('/api/mcp/health');
export const addMcpServer = (body: Record<string, unknown>) => postJson('/api/mcp/servers', body);
export const updateMcpServer = (id: string, body: Record<string, unknown>) => putJson(`/api/mcp/servers/${seg(id)}`, body);
export const deleteMcpServer = (id: string) => deleteJson(`/api/mcp/servers/${seg(id)}`);
export const reconnectMcpServer = (id: string) => postJson(`/api/mcp/servers/${seg(id)}/reconnect`, {});
export const reloadMcpServers = () => postJson('/api/mcp/reload', {});
