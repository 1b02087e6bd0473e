// The start shared by the flow and panel tests: a player's state with a game
// folder, the answers of a start where every background call succeeds quietly,
// and one page server and browser per test file.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { openFlowPage, results, startBrowser, startPage } from './harness.mjs';

export const GAME_DIR = 'C:\\Games\\GTA San Andreas';
export const ok = (v) => ({ ok: v });
export const err = (t) => ({ err: t });
export const NO_LINKS = { forum: null, discord: null, home: null, rules: null };
export const NEWS = { version: 1, items: [], maintenance: null, links: NO_LINKS };
export const NOTHING = { downloads: 0, bytes: 0, removes: 0 };
export const CLEAN = { mismatches: [], errors: [], gameplay_mismatches: [] };

// get_state's answer for a player with a folder; `over` replaces fields.
export function playerState(over = {}) {
  return {
    gta_dir: GAME_DIR,
    name: 'Tommy_Vercetti',
    manifest_version: 7,
    needs_update: false,
    status: { online: true, hostname: 'RU:VO', rtt_ms: 38 },
    app_version: '0.1.32',
    autostart: false,
    hd_textures: false,
    gta_exe_ok: true,
    screen: { fullscreen: false, fps_limit: 60 },
    crash_always: false,
    safe_level: null,
    gfx_skipped: false,
    cef_hint: false,
    security_block: false,
    onedrive: false,
    launcher_outdated: false,
    d3d9: '',
    directx_ok: true,
    notices: [],
    perf_reverted: false,
    relocate: null,
    virtualstore: null,
    ...over,
  };
}

// The bridge's answers for a start with `state`; `over` replaces commands.
export function quietStart(state, over = {}) {
  return {
    get_state: ok(state),
    get_news: ok(NEWS),
    crash_check: ok(null),
    check_update: ok(NOTHING),
    check_game_files: ok({ gta_dir: state.gta_dir, report: CLEAN }),
    foreign_scan: ok([]),
    server_status: ok(state.status),
    ...over,
  };
}

// Serves the page and starts the browser for the calling file's tests.
// Pictures go to <results>/<prefix>-<name>.png (harness.mjs).
export function usePages(prefix) {
  let browser;
  let served;
  before(async () => {
    await mkdir(results, { recursive: true });
    served = await startPage();
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.close();
    await served?.close();
  });
  return {
    // The page's address, once the file's tests have started.
    get url() {
      return served.url;
    },
    // Runs `fn` on a fresh page with the scripted bridge; the page must log no error.
    async withPage(sc, fn) {
      const p = await openFlowPage(browser, served.url, sc);
      try {
        await fn(p);
        assert.deepEqual(p.problems, [], 'console errors');
      } finally {
        await p.close();
      }
    },
    // A picture of a state at the window's size, for looking at; no picture is
    // compared, but no block of the stage, however tall, may run under the subtitle line.
    async shot(p, name) {
      await p.page.screenshot({ path: path.join(results, `${prefix}-${name}.png`) });
      assert.deepEqual(await p.subtitleOverlaps(), [], `${name}: stage under the subtitle`);
    },
  };
}

// Waits for the start action's closing get_state and an idle main button.
export async function started(p, sel = '.title') {
  await p.waitCalls('get_state', 2);
  await p.waitFor(sel);
  await p.until(() => !document.querySelector('.go')?.disabled || !!document.querySelector('.setup'), null, 'idle page');
}
