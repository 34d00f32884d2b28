// Service worker: static files are answered stale-while-revalidate from one
// bounded cache. API requests, non-GET requests and page navigations always
// go to the network: a replayed shell would name bundles that no longer exist.

const CACHE_NAME = 'corvexa-v2';
const MAX_ENTRIES = 200;

self.addEventListener('install', () => {
  self.skipWaiting();
});

async function trim(cache) {
  const keys = await cache.keys();
  for (let i = 0; i < keys.length - MAX_ENTRIES; i += 1) await cache.delete(keys[i]);
}

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name !== CACHE_NAME).map((name) => caches.delete(name)));
      await self.clients.claim();
      await trim(await caches.open(CACHE_NAME));
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return;
  if (url.pathname.startsWith('/api/') || request.method !== 'GET' || request.mode === 'navigate') return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE_NAME);
      const cached = await cache.match(request);
      const network = fetch(request).then(async (response) => {
        if (response.ok) {
          await cache.put(request, response.clone());
          await trim(cache);
        }
        return response;
      });
      if (cached) {
        network.catch(() => {});
        return cached;
      }
      try {
        return await network;
      } catch {
        return Response.error();
      }
    })(),
  );
});
