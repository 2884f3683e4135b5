import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { buildDefines } from './build-defines';

// The UI is served from the relay's web root and from the desktop host's own scheme,
// so every asset address stays relative to the entry page.
export default defineConfig({
  root: 'app',
  base: './',
  publicDir: 'public',
  plugins: [preact()],
  define: buildDefines(),
  build: {
    outDir: '../build/web',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
  },
});
