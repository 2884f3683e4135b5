import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';

// The UI is served from the relay's web root and from the desktop host's own scheme,
// so every asset address stays relative to the entry page.
export default defineConfig({
  root: 'app',
  base: './',
  publicDir: 'public',
  plugins: [preact()],
  define: {
    __KZ_DEFAULT_RELAY__: JSON.stringify(process.env.KZ_DEFAULT_RELAY ?? 'http://127.0.0.1:8787'),
  },
  build: {
    outDir: '../build/web',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
  },
});
