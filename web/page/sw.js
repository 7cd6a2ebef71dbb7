// Keeps the page for offline use: the page itself is cached when the worker installs, its second
// files (the QR reader) the first time the page asks for them, as it loads them only then.
const CACHE = "ostrel-@VERSION@";
const ON_USE = /\/zxing_reader\.(js|wasm)$/;
self.addEventListener("install", (e) => {
  e.waitUntil(caches.open(CACHE).then((c) => c.addAll(["./", "index.html"])).then(() => self.skipWaiting()));
});
self.addEventListener("activate", (e) => {
  e.waitUntil(caches.keys().then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});
self.addEventListener("fetch", (e) => {
  if (e.request.method !== "GET") return;
  e.respondWith(caches.match(e.request, { ignoreSearch: true }).then((hit) => {
    if (hit) return hit;
    return fetch(e.request).then((response) => {
      const url = new URL(e.request.url);
      if (response.ok && url.origin === self.location.origin && ON_USE.test(url.pathname)) {
        const copy = response.clone();
        e.waitUntil(caches.open(CACHE).then((c) => c.put(e.request, copy)));
      }
      return response;
    });
  }));
});
