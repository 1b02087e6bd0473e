import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';
import { fontsDir } from './tools/fonts-dir.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const fonts = fontsDir();

// The fonts' licence texts travel with the page output.
function fontLicences() {
  const dir = path.join(fonts, 'licenses');
  return {
    name: 'ruvo-font-licences',
    apply: 'build',
    generateBundle() {
      for (const name of readdirSync(dir)) {
        this.emitFile({ type: 'asset', fileName: `licenses/${name}`, source: readFileSync(path.join(dir, name)) });
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [svelte(), fontLicences()],
  // The prepared fonts, generated outside the source tree.
  resolve: { alias: { '@fonts': fonts } },
  server: { port: 1420, strictPort: true, fs: { allow: [here, fonts] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Every picture and font stays a file of its own: the shell serves them
    // from its asset table, and the script stays the only script.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
});
