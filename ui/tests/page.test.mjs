// Drives the built page in Debian's Chromium under the page's real
// content-security policy, at the launcher window's size.
//
// RUVO_PAGE_URL: take the page from there (the shell's own asset server).
// Otherwise a loopback server with the same policy serves RUVO_PAGE_DIST when
// set, else dist/ after a fresh `npm run build`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { results, startBrowser } from './harness.mjs';
import { serveDist } from './serve.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const dist = path.join(root, 'dist');

const FACES = [
  ['Pretendard Variable', 'normal'],
  ['Bodoni Moda', 'normal'],
  ['Bodoni Moda', 'italic'],
  ['Nanum Myeongjo', 'normal', '400'],
  ['Nanum Myeongjo', 'normal', '700 800'],
];

const SAMPLE_STATE = {
  gta_dir: 'C:\\Games\\GTA San Andreas',
  name: 'Tommy_Vercetti',
  app_version: '0.1.32',
  status: { online: true, rtt_ms: 38 },
  screen: { fullscreen: false, fps_limit: 60 },
  gta_exe_ok: true,
  needs_update: false,
  directx_ok: true,
  d3d9: '',
  hd_textures: true,
  autostart: true,
};

const SAMPLE_NEWS = {
  items: [
    { date: '2025.06.14', kind: 'notice', title: '주말 점검 안내', body: '토요일 새벽 네 시부터 한 시간 동안 서버를 점검합니다.', author: '운영진' },
    { date: '2025.06.10', kind: 'update', title: '0.1.32 업데이트', body: '차량 소리와 라디오 목록을 손봤습니다. 접속기가 스스로 새 버전을 받습니다.' },
    { date: '2025.06.02', kind: 'update', title: '해변 구역 열림', body: '산타 마리아 해변에 새 상점과 일자리가 생겼습니다.' },
  ],
  maintenance: null,
  links: { forum: 'https://example.invalid/forum', discord: 'https://example.invalid/d', home: '', rules: 'https://example.invalid/rules' },
};

// Stands in for the shell's message handler; records what the page sent.
function fakeBridge({ state, news }) {
  window.__sent = [];
  const answers = {
    get_state: state, get_news: news, crash_check: null, foreign_scan: [], find_gta_candidates: [],
    check_update: { downloads: 0, bytes: 0, removes: 0 },
    check_game_files: { gta_dir: state.gta_dir, report: { mismatches: [], errors: [], gameplay_mismatches: [] } },
  };
  window.webkit = {
    messageHandlers: {
      ruvo: {
        postMessage(msg) {
          window.__sent.push(JSON.parse(JSON.stringify(msg)));
          if (msg.kind !== 'invoke') return Promise.resolve({ ok: null });
          if (msg.name in answers) return Promise.resolve({ ok: answers[msg.name] });
          return Promise.resolve({ err: `no sample for ${msg.name}` });
        },
      },
    },
  };
}

function watchViolations() {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
}

let browser;
let server;
let pageUrl;

before(async () => {
  pageUrl = process.env.RUVO_PAGE_URL;
  if (!pageUrl) {
    let folder = process.env.RUVO_PAGE_DIST;
    if (!folder) {
      const r = spawnSync('npm', ['run', 'build', '--silent', '--', '--logLevel', 'warn'], { cwd: root, stdio: 'inherit' });
      assert.equal(r.status, 0, 'npm run build failed');
      folder = dist;
    }
    assert.ok(existsSync(path.join(folder, 'index.html')), `no index.html in ${folder}`);
    server = await serveDist(folder);
    pageUrl = server.url;
  }
  browser = await startBrowser();
  await mkdir(results, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// A fresh page at the window's size that collects every console error,
// page error, failed request and CSP violation.
async function openPage({ bridge = null, reducedMotion = 'reduce', waitUntil = 'load', pausedClock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 960, height: 600 }, reducedMotion });
  if (pausedClock) {
    // The page's timers and performance.now() stand still until the test moves them with
    // clock.runFor, so a slow machine cannot let the page's time run ahead of the test.
    const start = Date.now();
    await context.clock.install({ time: start });
    await context.clock.pauseAt(start);
  }
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`pageerror: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`);
  });
  await page.addInitScript(watchViolations);
  if (bridge) await page.addInitScript(fakeBridge, bridge);
  const response = await page.goto(pageUrl, { waitUntil });
  const violations = async () => page.evaluate(() => window.__violations);
  return { context, page, problems, response, violations };
}

async function expectClean(p) {
  assert.deepEqual(await p.violations(), [], 'CSP violations');
  assert.deepEqual(p.problems, [], 'console errors or failed requests');
}

// Every element matched must lie wholly inside the 960 x 600 window.
async function expectInside(page, selectors) {
  for (const sel of selectors) {
    const box = await page.locator(sel).first().boundingBox();
    assert.ok(box, `${sel} is not rendered`);
    assert.ok(box.x >= 0 && box.y >= 0 && box.x + box.width <= 960.5 && box.y + box.height <= 600.5,
      `${sel} lies outside the window: ${JSON.stringify(box)}`);
  }
}

describe('page under its content-security policy', () => {
  test('is served with the policy and has one module script and one style sheet', async () => {
    const p = await openPage();
    try {
      const csp = p.response.headers()['content-security-policy'] ?? '';
      for (const d of ["default-src 'self'", "style-src 'self' 'unsafe-inline'", "img-src 'self' data:", "font-src 'self'"]) {
        assert.ok(csp.includes(d), `policy lacks ${d}: ${csp}`);
      }
      assert.match(csp, /script-src 'self' 'sha256-[A-Za-z0-9+/]+=*'/);
      assert.doesNotMatch(csp, /unsafe-eval|script-src[^;]*unsafe-inline/);
      const doc = await p.page.evaluate(() => ({
        lang: document.documentElement.lang,
        title: document.title,
        scripts: [...document.scripts].map((s) => ({ type: s.type, src: new URL(s.src).pathname, inline: !s.src })),
        sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => new URL(l.href).pathname),
        scheme: getComputedStyle(document.documentElement).colorScheme,
      }));
      assert.equal(doc.lang, 'ko');
      assert.equal(doc.title, 'RU:VO 런처');
      assert.equal(doc.scripts.length, 1);
      assert.equal(doc.scripts[0].type, 'module');
      assert.match(doc.scripts[0].src, /^\/assets\/index-[\w-]{8}\.js$/);
      assert.equal(doc.sheets.length, 1);
      assert.match(doc.sheets[0], /^\/assets\/index-[\w-]{8}\.css$/);
      assert.equal(doc.scheme, 'dark');
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('an inline script is refused and reported, so a clean run means something', async () => {
    const p = await openPage();
    try {
      const ran = await p.page.evaluate(async () => {
        // A refused inline script is reported by an event; the timer only ends
        // a wait for a report that never comes.
        const reported = new Promise((r) => {
          document.addEventListener('securitypolicyviolation', r, { once: true });
          setTimeout(r, 5000);
        });
        const s = document.createElement('script');
        s.textContent = 'window.__inline_ran = true';
        document.body.append(s);
        if (window.__inline_ran !== true) await reported;
        return window.__inline_ran === true;
      });
      assert.equal(ran, false);
      const v = await p.violations();
      assert.ok(v.some((x) => x.startsWith('script-src')), `no violation seen: ${v}`);
    } finally {
      await p.context.close();
    }
  });

  test('without the bridge the page still renders its loading frame', async () => {
    const p = await openPage();
    try {
      await p.page.locator('.stage .dim').waitFor();
      assert.equal(await p.page.locator('.stage .dim').textContent(), '불러오는 중…');
      assert.equal(await p.page.locator('.bar').count(), 0);
      assert.equal(await p.page.locator('.drawer').count(), 0);
      assert.equal(await p.page.locator('.news .empty').textContent(), '소식을 불러오지 못했습니다');
      await expectInside(p.page, ['.band.top', '.band.bottom', '.news', '.subtitle']);
      assert.ok(await p.page.locator('.window').evaluate((e) => e.classList.contains('play')));
      await p.page.screenshot({ path: path.join(results, 'page-loading.png') });
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('main screen fits the 960 x 600 window with every font face loaded', async () => {
    const p = await openPage({ bridge: { state: SAMPLE_STATE, news: SAMPLE_NEWS } });
    const { page } = p;
    try {
      await page.locator('.title').waitFor();
      // The start sequence's own order is the flow tests'; here only that it ran quietly.
      await page.waitForFunction(() => window.__sent.filter((m) => m.name === 'get_state').length === 2);
      assert.equal(await page.locator('.msg').count(), 0);

      // Pretendard comes in unicode-range pieces; the page loads only those holding what it shows.
      const pieces = await page.evaluate(async () => {
        await document.fonts.ready;
        const all = [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Pretendard Variable');
        return { total: all.length, loaded: all.filter((f) => f.status === 'loaded').length };
      });
      assert.ok(pieces.total > 1 && pieces.loaded >= 1 && pieces.loaded < pieces.total / 2, JSON.stringify(pieces));

      // Load every declared face, then check each one really is usable.
      const faces = await page.evaluate(async () => {
        await Promise.all([...document.fonts].map((f) => f.load().catch(() => null)));
        await document.fonts.ready;
        return [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ''), style: f.style, weight: f.weight, status: f.status }));
      });
      for (const [family, style, weight] of FACES) {
        const f = faces.find((x) => x.family === family && x.style === style && (!weight || x.weight === weight));
        assert.ok(f, `no @font-face for ${family} ${style} ${weight ?? ''}`);
        assert.equal(f.status, 'loaded', `${family} ${style} ${weight ?? ''} did not load`);
      }
      assert.ok(faces.every((f) => f.status === 'loaded'), JSON.stringify(faces.filter((f) => f.status !== 'loaded')));
      assert.equal(new Set(faces.map((f) => `${f.family}|${f.style}|${f.weight}`)).size, FACES.length);
      const checks = await page.evaluate(() => [
        document.fonts.check('14px "Pretendard Variable"', '게임 시작'),
        document.fonts.check('800 40px "Nanum Myeongjo"', '그때 그 거리'),
        document.fonts.check('400 14px "Nanum Myeongjo"', '그때 그 거리'),
        document.fonts.check('900 italic 76px "Bodoni Moda"', 'RU:VO'),
        document.fonts.check('700 22px "Bodoni Moda"', 'LAUNCHER'),
      ]);
      assert.deepEqual(checks, [true, true, true, true, true]);

      // The families actually in use where the design puts them.
      const used = await page.evaluate(() => ({
        body: getComputedStyle(document.body).fontFamily,
        title: getComputedStyle(document.querySelector('.title')).fontFamily,
        go: getComputedStyle(document.querySelector('.go-label')).fontFamily,
      }));
      assert.match(used.body, /^"Pretendard Variable"/);
      assert.match(used.title, /^"Nanum Myeongjo"/);
      assert.match(used.go, /^"Nanum Myeongjo"/);

      await expectInside(page, ['.band.top', '.brand img', '.status', '.tools .ver', '.title', '.news h2',
        '.news .items li', '.news .links button', '.bar', '#name', '.facts', '.go', '.subtitle']);
      const scroll = await page.evaluate(() => ({
        doc: document.documentElement.scrollWidth, body: document.body.scrollWidth,
        stage: document.querySelector('.stage').scrollWidth - document.querySelector('.stage').clientWidth,
      }));
      assert.ok(scroll.doc <= 960 && scroll.body <= 960 && scroll.stage <= 0, `horizontal overflow: ${JSON.stringify(scroll)}`);

      // Layout in pixels: header 48, news column 300, main button 210 x 64.
      const boxes = await page.evaluate(() => Object.fromEntries(['.band.top', '.news', '.go', '.bar'].map((s) => {
        const r = document.querySelector(s).getBoundingClientRect();
        return [s, { x: r.x, y: r.y, w: r.width, h: r.height }];
      })));
      assert.equal(boxes['.band.top'].h, 48);
      assert.equal(boxes['.news'].w, 300);
      assert.equal(boxes['.news'].x + 300, 960);
      assert.equal(boxes['.go'].w, 210);
      assert.equal(boxes['.go'].h, 64);
      assert.equal(boxes['.bar'].y + boxes['.bar'].h, 600);

      assert.equal(await page.locator('.go-label').textContent(), '게임 시작');
      assert.equal(await page.locator('.status').getAttribute('data-state'), 'ok');
      assert.equal(await page.locator('#name').inputValue(), 'Tommy_Vercetti');
      assert.equal(await page.locator('.news li[data-kind=notice] h3').evaluate((e) => getComputedStyle(e).color), 'rgb(227, 154, 78)');
      const still = await page.locator('.still').evaluate((e) => getComputedStyle(e).backgroundImage);
      assert.match(still, /\/assets\/still_0[1-6]-[\w-]{8}\.webp/);

      await page.screenshot({ path: path.join(results, 'page.png') });
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('first run shows the setup card over a plain black band', async () => {
    const p = await openPage({ bridge: { state: { ...SAMPLE_STATE, gta_dir: null, name: '' }, news: null } });
    const { page } = p;
    try {
      await page.locator('.setup h2').waitFor();
      assert.equal(await page.locator('.setup h2').textContent(), '처음 한 번만');
      assert.equal(await page.locator('.bar').count(), 0);
      const band = await page.locator('.band.bottom').boundingBox();
      assert.deepEqual([band.y, band.height], [536, 64]);
      assert.equal(await page.locator('.setup h2').evaluate((e) => getComputedStyle(e).fontSize), '30px');
      await expectInside(page, ['.setup', '.news', '.band.bottom']);
      await page.screenshot({ path: path.join(results, 'page-setup.png') });
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('a pending update during maintenance: ringed main button, amber light, error-coloured server fact', async () => {
    const news = { ...SAMPLE_NEWS, maintenance: { until: '18:00', message: '' } };
    const p = await openPage({ bridge: { state: { ...SAMPLE_STATE, needs_update: true, gta_exe_ok: false }, news } });
    const { page } = p;
    try {
      const go = page.locator('.go');
      await page.locator('.go[data-kind=update]').waitFor();
      assert.equal(await page.locator('.go-label').textContent(), '업데이트');
      const look = await go.evaluate((e) => {
        const cs = getComputedStyle(e);
        return { bg: cs.backgroundColor, ring: cs.boxShadow, color: cs.color };
      });
      assert.equal(look.bg, 'rgba(0, 0, 0, 0)');
      assert.match(look.ring, /rgb\(214, 176, 106\) 0px 0px 0px 1\.5px inset/);
      assert.equal(look.color, 'rgb(214, 176, 106)');
      await page.locator('.status[data-state=maint]').waitFor();
      assert.equal(await page.locator('.status span').textContent(), '점검 중, 18:00 에 열립니다');
      assert.equal(await page.locator('.status .dot').evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(227, 154, 78)');
      const server = page.locator('.facts dd').first();
      assert.equal(await server.textContent(), '점검 중');
      assert.equal(await server.evaluate((e) => getComputedStyle(e).color), 'rgb(207, 90, 80)');
      assert.equal(await page.locator('.facts dd').nth(2).evaluate((e) => getComputedStyle(e).color), 'rgb(227, 154, 78)');
      await expectInside(page, ['.go', '.facts', '.status']);
      await page.screenshot({ path: path.join(results, 'page-update.png') });
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('the drawer slides in from the header button and leaves with Escape', async () => {
    const p = await openPage({ bridge: { state: SAMPLE_STATE, news: SAMPLE_NEWS } });
    const { page } = p;
    try {
      const drawer = page.locator('#drawer');
      await drawer.waitFor({ state: 'attached' });
      assert.equal(await drawer.getAttribute('data-open'), 'false');
      const hidden = await drawer.boundingBox();
      assert.ok(hidden.y >= 600, 'closed drawer is in view');
      await page.getByRole('button', { name: '설정과 문제 해결' }).click();
      assert.equal(await drawer.getAttribute('data-open'), 'true');
      await expectInside(page, ['#drawer', '#drawer .close', '#drawer .seg']);
      const box = await drawer.boundingBox();
      assert.ok(box.height <= 600 * 0.72 + 0.5, `drawer too tall: ${box.height}`);
      await page.screenshot({ path: path.join(results, 'drawer.png') });
      await page.keyboard.press('Escape');
      assert.equal(await drawer.getAttribute('data-open'), 'false');
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('the intro card opens the page and leaves at the first key press', async () => {
    const p = await openPage({
      bridge: { state: SAMPLE_STATE, news: SAMPLE_NEWS }, reducedMotion: 'no-preference', waitUntil: 'domcontentloaded',
      pausedClock: true,
    });
    const { page } = p;
    try {
      // With the page's clock held, only the key can make the card leave.
      await page.locator('.ident').waitFor();
      assert.equal(await page.locator('.window.play').count(), 0);
      assert.equal(await page.locator('.subtitle').evaluate((e) => getComputedStyle(e).opacity), '0');
      const shut = await page.locator('.shutter').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
      assert.ok(shut.every((h) => h > 100), `halves do not cover the frame: ${shut}`);
      await page.keyboard.press('a');
      assert.equal(await page.locator('.ident.leaving').count(), 1, 'card is not leaving');
      await page.clock.runFor(450);
      await page.locator('.ident').waitFor({ state: 'detached', timeout: 2000 });
      await page.locator('.window.play').waitFor();
      // The frame's halves fold away and the subtitle fades in.
      await page.waitForFunction(() => getComputedStyle(document.querySelector('.subtitle')).opacity === '1', null, { timeout: 4000 });
      const halves = await page.locator('.shutter').evaluateAll((els) => els.map((e) => e.getBoundingClientRect().height));
      assert.deepEqual(halves, [0, 0]);
      await page.waitForLoadState('load');
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });

  test('the intro card plays its titles and leaves on its own after 2.9 seconds', async () => {
    const p = await openPage({ reducedMotion: 'no-preference', waitUntil: 'domcontentloaded', pausedClock: true });
    const { page } = p;
    try {
      await page.locator('.ident').waitFor();
      await page.clock.runFor(1500);
      // The titles rise by CSS animation, which runs on real time: let it end before the picture.
      await page.locator('.ident-card').evaluate((card) => Promise.all(card.getAnimations({ subtree: true })
        .filter((a) => a.animationName === 'rise').map((a) => a.finished)));
      await page.screenshot({ path: path.join(results, 'intro.png') });
      const wm = await page.locator('.wm-1').evaluate((e) => getComputedStyle(e).fontFamily);
      assert.match(wm, /^"Bodoni Moda"/);
      // 2.9 s shown, then 0.45 s fading, in the page's time from when the card appeared.
      let now = 1500;
      for (const [at, shown, leaving] of [[2899, true, false], [2900, true, true], [3349, true, true], [3350, false, false]]) {
        await page.clock.runFor(at - now);
        now = at;
        assert.equal(await page.locator('.ident').count(), shown ? 1 : 0, `card shown at ${at} ms`);
        assert.equal(await page.locator('.ident.leaving').count(), leaving ? 1 : 0, `card leaving at ${at} ms`);
        assert.equal(await page.locator('.window.play').count(), shown ? 0 : 1, `page playing at ${at} ms`);
      }
      await page.waitForLoadState('load');
      await expectClean(p);
    } finally {
      await p.context.close();
    }
  });
});
