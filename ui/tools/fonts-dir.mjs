// Where the build keeps the font files it prepares (tools/prepare-fonts.mjs) and the page's
// style sheet takes them from (the '@fonts' alias of vite.config.js): generated files, so
// never in the source tree. The CMake build gives a folder of its build (RUVO_FONTS_DIR); a
// build by hand keeps them with the installed packages.
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

export function fontsDir() {
  const given = process.env.RUVO_FONTS_DIR;
  return given ? path.resolve(given) : path.join(root, 'node_modules', '.cache', 'ruvo-fonts');
}
