// Answers of the slash commands the chat answers itself, without the daemon.

import type { SlashCommand } from '../api/endpoints';
import type { AgentInfo } from './conversation';

export const LOCAL_COMMANDS = new Set(['help', 'clear', 'agents', 'info']);

type Translate = (key: string, fallback: string) => string;

/** The Markdown answer of "/help", "/agents" or "/info". */
export function localCommandAnswer(
  word: string,
  context: { commands: SlashCommand[]; agents: AgentInfo[]; agentId: string | null },
  t: Translate,
): string {
  if (word === 'help') {
    const lines = context.commands
      .filter((command) => command.exec === 'client' || command.exec === 'backend')
      .map((command) => {
        const usage = command.args_hint ? `${command.cmd} ${command.args_hint}` : command.cmd;
        const description = command.desc_key ? t(`chat.${command.desc_key}`, command.desc ?? '') : (command.desc ?? '');
        return `- \`${usage}\` — ${description}`;
      });
    return lines.length > 0 ? lines.join('\n') : t('common.no_data', 'No data');
  }
  if (word === 'agents') {
    return context.agents.length === 0
      ? t('chat.no_agents_available', 'No agents available.')
      : context.agents.map((agent) => `- **${agent.name}** (${agent.state ?? 'unknown'})`).join('\n');
  }
  const agent = context.agents.find((candidate) => candidate.id === context.agentId);
  if (!agent) return t('chat.no_radur_selected', 'No agent selected.');
  return [
    `**${agent.name}**`,
    `${t('chat.info_model', 'Model')}: ${agent.model_name || '-'}`,
    `${t('chat.info_provider', 'Provider')}: ${agent.model_provider || '-'}`,
    `${t('chat.info_state', 'State')}: ${agent.state || '-'}`,
  ].join('\n');
}
