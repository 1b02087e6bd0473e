// Gathers the font faces the page embeds under stable names in the fonts folder
// of tools/fonts-dir.mjs (generated, outside the source tree) and their licence
// texts in its licenses/. Pretendard comes as the package's own unicode-range
// subsets with their style sheet (pretendard.css): the view loads only the pieces holding
// characters it shows. Nanum Myeongjo comes from Debian's TTF files and is
// only re-encoded as WOFF2: the glyphs stay whole, so the reserved font
// name may stand.
import { mkdir, readFile, readdir, rm, writeFile, copyFile, stat } from 'node:fs/promises';
import { createRequire } from 'node:module';
import path from 'node:path';
import wawoff2 from 'wawoff2';
import { fontsDir } from './fonts-dir.mjs';

const out = fontsDir();
const require = createRequire(import.meta.url);
const pkgDir = (name) => path.dirname(require.resolve(`${name}/package.json`));

const nanumDir = process.env.RUVO_NANUM_DIR || '/usr/share/fonts/truetype/nanum';

async function fresh(target, sources) {
  try {
    const t = (await stat(target)).mtimeMs;
    for (const s of sources) if ((await stat(s)).mtimeMs > t) return false;
    return true;
  } catch {
    return false;
  }
}

async function main() {
  await mkdir(path.join(out, 'licenses'), { recursive: true });

  const pretendard = pkgDir('pretendard');
  const variable = path.join(pretendard, 'dist/web/variable');
  const pieces = path.join(out, 'pretendard');
  await rm(pieces, { recursive: true, force: true });
  await rm(path.join(out, 'PretendardVariable.woff2'), { force: true });
  await mkdir(pieces);
  for (const name of await readdir(path.join(variable, 'woff2-dynamic-subset'))) {
    await copyFile(path.join(variable, 'woff2-dynamic-subset', name), path.join(pieces, name));
  }
  const sheet = await readFile(path.join(variable, 'pretendardvariable-dynamic-subset.css'), 'utf8');
  const pointed = sheet.replaceAll('./woff2-dynamic-subset/', './pretendard/')
    .replaceAll("format('woff2-variations')", "format('woff2')");
  if (!pointed.includes('./pretendard/') || pointed.includes('woff2-dynamic-subset')) {
    throw new Error('pretendard: the subset style sheet no longer names its files as expected');
  }
  await writeFile(path.join(out, 'pretendard.css'), pointed);
  await copyFile(path.join(pretendard, 'dist/LICENSE.txt'), path.join(out, 'licenses', 'Pretendard-OFL.txt'));

  const bodoni = pkgDir('@fontsource-variable/bodoni-moda');
  await copyFile(path.join(bodoni, 'files/bodoni-moda-latin-standard-normal.woff2'), path.join(out, 'BodoniModa.woff2'));
  await copyFile(path.join(bodoni, 'files/bodoni-moda-latin-standard-italic.woff2'), path.join(out, 'BodoniModa-Italic.woff2'));
  await copyFile(path.join(bodoni, 'LICENSE'), path.join(out, 'licenses', 'BodoniModa-OFL.txt'));

  for (const [src, dst] of [['NanumMyeongjo.ttf', 'NanumMyeongjo-Regular.woff2'],
                            ['NanumMyeongjoExtraBold.ttf', 'NanumMyeongjo-ExtraBold.woff2']]) {
    const from = path.join(nanumDir, src);
    const to = path.join(out, dst);
    if (await fresh(to, [from])) continue;
    let ttf;
    try {
      ttf = await readFile(from);
    } catch (e) {
      throw new Error(`${from} is missing (Debian packages fonts-nanum and fonts-nanum-extra): ${e.message}`);
    }
    await writeFile(to, await wawoff2.compress(ttf));
  }
  await copyFile('/usr/share/doc/fonts-nanum/copyright', path.join(out, 'licenses', 'NanumMyeongjo-OFL.txt'));
}

main().catch((e) => {
  console.error(`prepare-fonts: ${e.message}`);
  process.exit(1);
});
