/// <reference types="vitest" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The daemon serves the built files under "/dashboard/", and the same shell
// page is answered at "/" and at every "/dashboard/<route>", so every asset
// URL must be absolute under that base.
function devProxy() {
  const target = process.env.CORVEXA_API_TARGET ?? 'http://127.0.0.1:4545';
  return { target, ws: true, changeOrigin: true, headers: { origin: target } };
}

export default defineConfig({
  base: '/dashboard/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  // During development the API lives in a running daemon (override with
  // CORVEXA_API_TARGET). The daemon accepts sockets only from its own origin,
  // so the development proxy presents that origin on upgrades.
  server: { proxy: { '/api': devProxy() } },
  preview: { proxy: { '/api': devProxy() } },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test-setup.ts'],
    restoreMocks: true,
    // A guard against a test that never ends, not a measure of speed: the
    // suite runs beside the native tests, and a loaded machine can take
    // longer than the default five seconds over a page's whole sign-in.
    testTimeout: 30000,
  },
});
