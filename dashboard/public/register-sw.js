// Registers the service worker. It lives in its own file so that the content
// security policy ('self' scripts only) lets it run; a failed registration
// leaves the dashboard working without the offline cache.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.register('/dashboard/sw.js').catch(function () {});
}
