// The chat's export: the transcript as a Markdown file named after the agent
// and the day.

import type { ChatEntry } from './transcript';

/** The Markdown text of a conversation with `agentName`, exported at `now`. */
export function conversationMarkdown(agentName: string, transcript: ChatEntry[], now: Date): string {
  const lines = [`# Conversation with ${agentName}`, '', `_Exported: ${now.toISOString()}_`, `_${transcript.length} messages_`, '', '---', ''];
  for (const entry of transcript) {
    lines.push(`### ${entry.role === 'assistant' ? agentName : entry.role} · ${entry.timestamp.toISOString()}`, '');
    if (entry.content) lines.push(entry.content, '');
    const tools = entry.tools ?? [];
    if (tools.length > 0) lines.push(`_Tools: ${tools.map((tool) => tool.name).join(', ')}_`, '');
  }
  return lines.join('\n');
}

/** "chat-" + the agent's name with every character but letters, digits, "-" and "_" made "_", "-" + the day + ".md". */
export function conversationFileName(agentName: string, now: Date): string {
  return `chat-${agentName.replace(/[^\p{L}\p{N}_-]/gu, '_')}-${now.toISOString().slice(0, 10)}.md`;
}
