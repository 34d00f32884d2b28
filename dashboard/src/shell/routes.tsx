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
import { PlaceholderPage } from '../pages/PlaceholderPage';
import { NotFound, RouteError } from './errors';
import { RootLayout } from './RootLayout';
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
};

const placeholder = (path: string, labelKey: string) =>
  createRoute({
    getParentRoute: () => rootRoute,
    path,
    validateSearch: SEARCH_OF[path] ?? noSearch,
    component: () => <PlaceholderPage labelKey={labelKey} />,
  });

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

const PLACEHOLDERS: [string, string][] = [
  ['/overview', 'nav.overview'],
  ['/canvas', 'nav.canvas'],
  ['/sessions', 'nav.sessions'],
  ['/providers', 'nav.providers'],
  ['/channels', 'nav.channels'],
  ['/settings', 'nav.settings'],
  ['/skills', 'nav.skills'],
  ['/radur-types', 'nav.radur_types'],
  ['/prompts', 'nav.prompts'],
  ['/wizard', 'nav.wizard'],
  ['/workflows', 'nav.workflows'],
  ['/scheduler', 'nav.scheduler'],
  ['/goals', 'nav.goals'],
  ['/analytics', 'nav.analytics'],
  ['/memory', 'nav.memory'],
  ['/comms', 'nav.comms'],
  ['/runtime', 'nav.runtime'],
  ['/logs', 'nav.logs'],
  ['/approvals', 'nav.approvals'],
  ['/hands', 'nav.hands'],
  ['/plugins', 'nav.plugins'],
  ['/models', 'nav.models'],
  ['/media', 'nav.media'],
  ['/network', 'nav.network'],
  ['/a2a', 'nav.a2a'],
  ['/telemetry', 'nav.telemetry'],
  ['/terminal', 'nav.terminal'],
  ['/mcp-servers', 'nav.mcp_servers'],
  ['/config/general', 'nav.config'],
  ['/config/memory', 'nav.config'],
  ['/config/tools', 'nav.config'],
  ['/config/channels', 'nav.config'],
  ['/config/security', 'nav.config'],
  ['/config/network', 'nav.config'],
  ['/config/infra', 'nav.config'],
  ['/users', 'nav.users'],
  ['/groups', 'nav.groups'],
  ['/knowledge', 'nav.knowledge'],
  ['/users/simulator', 'nav.users'],
  ['/users/$name/budget', 'nav.users'],
  ['/users/$name/policy', 'nav.users'],
  ['/audit', 'nav.audit'],
  ['/connect', 'nav.connect'],
  ['/settings/mobile-pairing', 'nav.settings'],
  ['/tasks', 'nav.tasks'],
];

const routes: AnyRoute[] = [
  redirectRoute('/', '/overview'),
  redirectRoute('/config', '/config/general'),
  agentsRoute,
  chatRoute,
  rchatRoute,
  ...PLACEHOLDERS.map(([path, labelKey]) => placeholder(path, labelKey)),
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
