// The client-side route table under the base path "/dashboard". Search
// parameters that a route does not list are dropped.

import {
  createRootRoute,
  createRoute,
  createRouter,
  lazyRouteComponent,
  redirect,
  type AnyRoute,
} from '@tanstack/react-router';
import { NotFound, RouteError } from './errors';
import { RootLayout } from './RootLayout';
import { validateAuditSearch } from '../lib/audit';
import { noSearch, validateAgentsSearch, validateCanvasSearch, validateChatSearch, validateMemorySearch } from './search';

export const BASE_PATH = '/dashboard';

const rootRoute = createRootRoute({
  component: RootLayout,
  notFoundComponent: NotFound,
  errorComponent: RouteError,
});

const SEARCH_OF: Record<string, (search: Record<string, unknown>) => object> = {
  '/canvas': validateCanvasSearch,
  '/memory': validateMemorySearch,
  '/audit': validateAuditSearch,
};

const redirectRoute = (path: string, to: string) =>
  createRoute({
    getParentRoute: () => rootRoute,
    path,
    beforeLoad: () => {
      throw redirect({ to, replace: true });
    },
  });

export const agentsRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/agents',
  validateSearch: validateAgentsSearch,
  component: lazyRouteComponent(() => import('../pages/AgentsPage'), 'AgentsPage'),
});

export const chatRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/chat',
  validateSearch: validateChatSearch,
  component: lazyRouteComponent(() => import('../pages/ChatPage'), 'ChatPage'),
});

export const rchatRoute = createRoute({
  getParentRoute: () => rootRoute,
  path: '/rchat',
  validateSearch: validateChatSearch,
  component: lazyRouteComponent(() => import('../pages/ChatPage'), 'ConsoleChatPage'),
});

/** Pages with a component of their own: route, module and export. */
const PAGES: [string, () => Promise<Record<string, unknown>>, string][] = [
  ['/overview', () => import('../pages/OverviewPage'), 'OverviewPage'],
  ['/sessions', () => import('../pages/SessionsPage'), 'SessionsPage'],
  ['/approvals', () => import('../pages/ApprovalsPage'), 'ApprovalsPage'],
  ['/memory', () => import('../pages/MemoryPage'), 'MemoryPage'],
  ['/providers', () => import('../pages/ProvidersPage'), 'ProvidersPage'],
  ['/models', () => import('../pages/ModelsPage'), 'ModelsPage'],
  ['/runtime', () => import('../pages/SystemPages'), 'RuntimePage'],
  ['/telemetry', () => import('../pages/SystemPages'), 'TelemetryPage'],
  ['/analytics', () => import('../pages/SystemPages'), 'AnalyticsPage'],
  ['/logs', () => import('../pages/SystemPages'), 'LogsPage'],
  ['/terminal', () => import('../pages/TerminalPage'), 'TerminalPage'],
  ['/settings', () => import('../pages/SystemPages'), 'SettingsPage'],
  ['/wizard', () => import('../pages/WizardPage'), 'WizardPage'],
  ['/tasks', () => import('../pages/TasksPage'), 'TasksPage'],
  ['/workflows', () => import('../pages/WorkflowsPage'), 'WorkflowsPage'],
  ['/scheduler', () => import('../pages/SchedulerPage'), 'SchedulerPage'],
  ['/mcp-servers', () => import('../pages/McpServersPage'), 'McpServersPage'],
  ['/canvas', () => import('../pages/CanvasPage'), 'CanvasPage'],
  ['/radur-types', () => import('../pages/RadurTypesPage'), 'RadurTypesPage'],
  ['/prompts', () => import('../pages/PromptsPage'), 'PromptsPage'],
  ['/media', () => import('../pages/MediaPage'), 'MediaPage'],
  ['/audit', () => import('../pages/AuditPage'), 'AuditPage'],
  ['/knowledge', () => import('../pages/KnowledgePage'), 'KnowledgePage'],
  ['/goals', () => import('../pages/GoalsPage'), 'GoalsPage'],
  ['/users', () => import('../pages/UsersPage'), 'UsersPage'],
  ['/groups', () => import('../pages/GroupsPage'), 'GroupsPage'],
  ['/settings/mobile-pairing', () => import('../pages/MobilePairingPage'), 'MobilePairingPage'],
  ['/connect', () => import('../pages/ConnectWizardPage'), 'ConnectWizardPage'],
  ['/users/simulator', () => import('../pages/UserPages'), 'SimulatorPage'],
  ['/users/$name/budget', () => import('../pages/UserPages'), 'UserBudgetPage'],
  ['/users/$name/policy', () => import('../pages/UserPages'), 'UserPolicyPage'],
  ...['general', 'memory', 'tools', 'channels', 'security', 'network', 'infra'].map(
    (category): [string, () => Promise<Record<string, unknown>>, string] => [`/config/${category}`, () => import('../pages/SystemPages'), 'ConfigPage'],
  ),
];

/** Pages that show one daemon list each (ListPage); their routes belong to features this build may lack. */
const LIST_ROUTES = [
  '/skills',
  '/hands',
  '/plugins',
  '/channels',
  '/comms',
  '/network',
  '/a2a',
];

const page = (path: string, load: () => Promise<Record<string, unknown>>, name: string) =>
  createRoute({
    getParentRoute: () => rootRoute,
    path,
    validateSearch: SEARCH_OF[path] ?? noSearch,
    component: lazyRouteComponent(load as never, name as never),
  });

const listPage = (path: string) =>
  createRoute({
    getParentRoute: () => rootRoute,
    path,
    validateSearch: noSearch,
    component: lazyRouteComponent(() => import('../pages/ListPage'), 'ListRoutePage'),
  });

const routes: AnyRoute[] = [
  redirectRoute('/', '/overview'),
  redirectRoute('/config', '/config/general'),
  agentsRoute,
  chatRoute,
  rchatRoute,
  ...PAGES.map(([path, load, name]) => page(path, load, name)),
  ...LIST_ROUTES.map((path) => listPage(path)),
];

export const routeTree = rootRoute.addChildren(routes);

export function createAppRouter() {
  return createRouter({
    routeTree,
    basepath: BASE_PATH,
    defaultPreload: 'intent',
    defaultNotFoundComponent: NotFound,
  });
}
