// The sidebar's navigation groups and the label of every routed page, as data.

export interface NavItem {
  path: string;
  labelKey: string;
  label: string;
}

export interface NavGroup {
  key: string;
  labelKey: string | null;
  items: NavItem[];
}

const item = (path: string, key: string, label: string): NavItem => ({ path, labelKey: `nav.${key}`, label });

const PRIMARY: NavItem[] = [
  item('/overview', 'overview', 'Overview'),
  item('/agents', 'agents', 'Agents'),
  item('/chat', 'chat', 'Chat'),
  item('/sessions', 'sessions', 'Sessions'),
  item('/skills', 'skills', 'Skills'),
  item('/radur-types', 'radur_types', 'Agent types'),
  item('/prompts', 'prompts', 'Prompts'),
  item('/workflows', 'workflows', 'Workflows'),
  item('/scheduler', 'scheduler', 'Scheduler'),
  item('/tasks', 'tasks', 'Tasks'),
  item('/approvals', 'approvals', 'Approvals'),
];

const RUNTIME: NavItem[] = [
  item('/mcp-servers', 'mcp_servers', 'MCP servers'),
  item('/channels', 'channels', 'Channels'),
  item('/providers', 'providers', 'Providers'),
  item('/models', 'models', 'Models'),
  item('/memory', 'memory', 'Memory'),
  item('/knowledge', 'knowledge', 'Knowledge'),
  item('/network', 'network', 'Network'),
  item('/a2a', 'a2a', 'Agent-to-agent'),
  item('/hands', 'hands', 'Hands'),
  item('/plugins', 'plugins', 'Plugins'),
  item('/goals', 'goals', 'Goals'),
];

const TERMINAL = item('/terminal', 'terminal', 'Terminal');

const ADMIN: NavItem[] = [
  item('/runtime', 'runtime', 'Runtime'),
  item('/config', 'config', 'Configuration'),
  item('/users', 'users', 'Users'),
  item('/groups', 'groups', 'Groups'),
  item('/settings', 'settings', 'Settings'),
];

/** The groups in order; the terminal item appears only once the daemon says the terminal is enabled. */
export function navGroups(terminalEnabled: boolean | null): NavGroup[] {
  const observability: NavItem[] = [
    item('/analytics', 'analytics', 'Analytics'),
    item('/telemetry', 'telemetry', 'Telemetry'),
    item('/audit', 'audit', 'Audit'),
    item('/logs', 'logs', 'Logs'),
    ...(terminalEnabled === true ? [TERMINAL] : []),
    item('/comms', 'comms', 'Comms'),
    item('/media', 'media', 'Media'),
  ];
  return [
    { key: 'primary', labelKey: null, items: PRIMARY },
    { key: 'runtime', labelKey: 'nav.runtime_section', items: RUNTIME },
    { key: 'observability', labelKey: 'nav.observability', items: observability },
    { key: 'admin', labelKey: 'nav.admin', items: ADMIN },
  ];
}

/** Highlighted while the current path equals the item's path or lies below it. */
export function isActive(itemPath: string, currentPath: string): boolean {
  return currentPath === itemPath || currentPath.startsWith(`${itemPath}/`);
}

/** Pages reached from other pages rather than from the sidebar. */
const OFF_MENU: NavItem[] = [item('/wizard', 'wizard', 'Setup wizard'), item('/canvas', 'canvas', 'Canvas'), item('/connect', 'connect', 'Connect')];

/**
 * The label of the navigation item whose path equals the current path, else
 * of the item the path lies below (a configuration category, a user's
 * budget), else the overview's.
 */
export function pageLabel(currentPath: string): NavItem {
  const items = [...navGroups(true).flatMap((group) => group.items), ...OFF_MENU];
  return (
    items.find((candidate) => candidate.path === currentPath) ??
    items.find((candidate) => isActive(candidate.path, currentPath)) ??
    PRIMARY[0]
  );
}
