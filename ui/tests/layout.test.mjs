// What the player sees at the window's size: boxes that must not cover one
// another, a bar that stays put, and text that can be read on every still.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { GAME_DIR, err, ok, playerState, quietStart, started, usePages } from './flow_fixture.mjs';
import { openFlowPage, startBrowser } from './harness.mjs';

const STATE = playerState();
const script = (over = {}) => quietStart(STATE, over);
const pages = usePages('layout');
const { withPage, shot } = pages;

// The visible boxes of `sels` (each selector may match several elements),
// cut to the box of `within` when given; hidden and empty boxes are left out.
function boxes(p, sels, within = null) {
  return p.page.evaluate(([ss, w]) => {
    const clip = w ? document.querySelector(w).getBoundingClientRect() : null;
    return ss.flatMap((s) => [...document.querySelectorAll(s)].flatMap((el, i) => {
      if (!el.checkVisibility()) return [];
      const r = el.getBoundingClientRect();
      const b = clip
        ? { l: Math.max(r.left, clip.left), t: Math.max(r.top, clip.top), r: Math.min(r.right, clip.right), b: Math.min(r.bottom, clip.bottom) }
        : { l: r.left, t: r.top, r: r.right, b: r.bottom };
      return b.r - b.l > 0 && b.b - b.t > 0 ? [{ name: `${s}[${i}]`, ...b }] : [];
    }));
  }, [sels, within]);
}

const overlap = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 0.5 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 0.5;

function assertApart(first, others, what) {
  const hits = first.flatMap((a) => others.filter((b) => overlap(a, b)).map((b) => `${a.name} over ${b.name}`));
  assert.deepEqual(hits, [], what);
}

describe('boxes that must not cover one another', () => {
  test('a toast over the open drawer leaves its rows, the reset row brought to the centre included', async () => {
    const sc = script({
      get_state: ok({ ...STATE, safe_level: 1 }),
      clear_cef_cache: ok(3),
      reset_safe_mode: err('게임을 끈 뒤 다시 누르세요. 게임이 실행 중입니다.'),
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('.card.safe .link').click();
      await p.page.clock.runFor(340);
      await p.page.locator('#safe-reset-row button').click();
      await p.waitFor('#safe-reset-row .note');
      await p.page.locator('#drawer button', { hasText: '캐시 비우기' }).click();
      await p.waitFor('.toast');
      const rows = await boxes(p, ['#drawer h2', '#drawer .drow', '#drawer .act', '#drawer .close', '#drawer > .sheet > .sect > .note'], '#drawer');
      assert.ok(rows.some((r) => r.name.startsWith('#drawer .drow')), 'no drawer row in view');
      assertApart(await boxes(p, ['.toast']), rows, 'the toast covers the drawer');
      await shot(p, 'drawer-toast');
    });
  });

  test('the drawer\'s "닫기" stays in view and on top however far the drawer is scrolled', async () => {
    await withPage(script(), async (p) => {
      await started(p);
      await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
      await p.waitFor('#drawer[data-open=true]');
      for (const where of ['top', 'end']) {
        await p.page.evaluate((w) => {
          for (const el of [document.querySelector('#drawer'), ...document.querySelectorAll('#drawer *')])
            if (el.scrollHeight > el.clientHeight) el.scrollTop = w === 'end' ? el.scrollHeight : 0;
        }, where);
        const seen = await p.page.evaluate(() => {
          const close = document.querySelector('#drawer .close');
          const r = close.getBoundingClientRect();
          const d = document.querySelector('#drawer').getBoundingClientRect();
          const inside = r.top >= d.top && r.bottom <= d.bottom && r.left >= d.left && r.right <= d.right;
          return inside && document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2) === close;
        });
        assert.ok(seen, `"닫기" hidden with the drawer scrolled to its ${where}`);
        await shot(p, `drawer-${where}`);
      }
      await p.page.locator('#drawer .close').click();
      await p.waitFor('#drawer[data-open=false]');
    });
  });

  test('the diagnostics panel opens in view below a stage full of cards', async () => {
    const state = { ...STATE, safe_level: 1, cef_hint: true, launcher_outdated: true, onedrive: true };
    const checks = [
      { id: 'files', label: '파일 서버', status: 'ok', detail: '', advice: '' },
      { id: 'dns', label: '이름 풀이', status: 'fail', detail: 'NXDOMAIN', advice: '공유기를 껐다 켜 보세요.' },
    ];
    await withPage(script({ get_state: ok(state), run_diagnostics: { hold: true } }), async (p) => {
      await started(p, '.card.onedrive');
      await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
      await p.page.locator('#drawer button', { hasText: '연결 진단' }).click();
      await p.waitHeld('run_diagnostics');
      const inView = () => p.page.evaluate(() => {
        const stage = document.querySelector('.stage').getBoundingClientRect();
        const head = document.querySelector('.diag .head').getBoundingClientRect();
        return head.top >= stage.top && head.bottom <= stage.bottom;
      });
      await p.until(() => !!document.querySelector('.diag'), null, 'panel');
      assert.ok(await inView(), 'the running panel opened out of view');
      await p.release('run_diagnostics', ok(checks));
      await p.waitFor('.diag li');
      await p.settle();
      assert.ok(await inView(), 'the panel with its checks is out of view');
      await shot(p, 'diag-in-view');
    });
  });

  test('the name field and the main button stay put while the download figures come and go', async () => {
    const pending = { ...STATE, needs_update: true };
    const sc = script({
      get_state: [ok(STATE), ok(STATE), ok(pending), ok(STATE)],
      check_update: ok({ downloads: 2, bytes: 4096, removes: 0 }),
      check_launcher_update: ok('이미 최신 접속기입니다.'),
      apply_update: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p);
      const place = async () => (await boxes(p, ['#name', '.name-block .hint', '.go', '.facts'])).map((b) => [b.name, b.l, b.t, b.r, b.b]);
      const without = await place();
      await shot(p, 'no-figures');
      // A later state with a pending update brings the figures.
      await p.page.getByRole('button', { name: '새 버전 확인' }).click();
      await p.waitFor('.reel');
      assert.deepEqual(await place(), without, 'moved when the figures came');
      await shot(p, 'figures');
      await p.page.locator('.go').click();
      await p.waitFor('.reel', true);
      await p.until(() => !document.querySelector('.go').disabled, null, 'idle');
      assert.deepEqual(await place(), without, 'moved when the figures went');
    });
  });

  test('the setup card\'s hand-set lines keep to one line each', async () => {
    const sc = script({ get_state: ok({ ...STATE, gta_dir: null, name: '' }), find_gta_candidates: ok([]) });
    await withPage(sc, async (p) => {
      await started(p, '.setup .fill');
      // Each text node of the paragraph is one line set by hand: one line top for all its pieces.
      const tops = await p.page.evaluate(() => [...document.querySelector('.setup > p').childNodes]
        .filter((n) => n.nodeType === 3)
        .map((n) => {
          const range = document.createRange();
          range.selectNodeContents(n);
          return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
        }));
      assert.deepEqual(tops, [1, 1]);
      await shot(p, 'setup');
    });
  });
});

// ---- contrast ----

const luminance = ([r, g, b]) => {
  const f = (v) => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const ratio = (a, b) => (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);

// Every line of text on the stage (cut to the stage's scroll box) and the
// subtitle line, with its colour; text of disabled controls is left out.
function stageText(p) {
  return p.page.evaluate(() => {
    const stage = document.querySelector('.stage');
    const clip = stage.getBoundingClientRect();
    const out = [];
    for (const el of [...stage.querySelectorAll('*'), document.querySelector('.subtitle')]) {
      if (!el.checkVisibility() || el.closest(':disabled')) continue;
      for (const n of el.childNodes) {
        if (n.nodeType !== 3 || !n.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) {
          const own = el.classList.contains('subtitle');
          const b = [own ? r.left : Math.max(r.left, clip.left), own ? r.top : Math.max(r.top, clip.top),
            own ? r.right : Math.min(r.right, clip.right), own ? r.bottom : Math.min(r.bottom, clip.bottom)].map(Math.round);
          if (b[2] - b[0] < 1 || b[3] - b[1] < 1) continue;
          out.push({ what: `${el.localName}.${[...el.classList].join('.')} "${n.textContent.trim().slice(0, 24)}"`, color: getComputedStyle(el).color, box: b });
        }
      }
    }
    return out;
  });
}

// The six stills of the built page, as its script names them.
async function stills(url) {
  const html = await (await fetch(url)).text();
  const src = html.match(/<script[^>]+src="([^"]+)"/)[1];
  const code = await (await fetch(new URL(src, url))).text();
  const found = [...new Set(code.match(/\/assets\/still_0[1-6][^"'`]*\.webp/g))].sort();
  assert.equal(found.length, 6, `stills in the script: ${found}`);
  return found;
}

// The contrast of each line of stage text against what lies behind it, on
// each still in turn: the window is pictured with the text made transparent
// (its shadow stays, being part of what the text stands on), and the text's
// colour is set against the brighter tenth of the pixels of its line box, so
// that a bright patch behind part of a line counts and a single light dot does
// not. Gives the lines under 4.5:1.
async function lowContrast(p, decoder, urls) {
  const lines = await stageText(p);
  await p.page.addStyleTag({ content: '.stage, .stage *, .subtitle { color: transparent !important; -webkit-text-fill-color: transparent !important; }' });
  const low = [];
  for (const [k, still] of urls.entries()) {
    await p.page.evaluate(async (u) => {
      const img = new Image();
      img.src = u;
      await img.decode();
      document.querySelector('.still').style.backgroundImage = `url(${u})`;
    }, still);
    await p.settle();
    const png = (await p.page.screenshot()).toString('base64');
    const backs = await decoder.evaluate(async ([b64, bs]) => {
      const lum = (d, i) => {
        const f = (v) => {
          const c = v / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * f(d[i]) + 0.7152 * f(d[i + 1]) + 0.0722 * f(d[i + 2]);
      };
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
      g.drawImage(bitmap, 0, 0);
      return bs.map(([l, t, r, b]) => {
        const d = g.getImageData(l, t, r - l, b - t).data;
        const ls = [];
        for (let i = 0; i < d.length; i += 4) ls.push(lum(d, i));
        ls.sort((x, y) => x - y);
        return ls[Math.floor(ls.length * 0.9)];
      });
    }, [png, lines.map((l) => l.box)]);
    lines.forEach((line, i) => {
      const r = ratio(luminance(line.color.match(/[\d.]+/g).slice(0, 3).map(Number)), backs[i]);
      if (r < 4.5) low.push(`still ${k + 1}: ${line.what} ${r.toFixed(2)}:1`);
    });
  }
  return low;
}

describe('contrast of the stage\'s text', () => {
  let browser;
  let decoder;
  before(async () => {
    browser = await startBrowser();
    decoder = await (await browser.newContext()).newPage();
  });
  after(() => browser?.close());

  const findings = {
    mismatches: [
      { path: 'data\\handling.cfg', category: 'gameplay', reason: 'different' },
      { path: 'models\\gta3.img', category: 'visual_other', reason: 'missing' },
    ],
    errors: [{ path: 'audio\\SFX\\GENRL', error: 'x' }],
    gameplay_mismatches: ['data\\handling.cfg'],
  };
  const offline = '파일 서버에 연결하지 못했습니다. 인터넷 연결을 확인하고, VPN 이나 방화벽, 백신이 접속기를 막고 있다면 잠시 끈 뒤 다시 시도하세요.';
  const states = [
    {
      name: 'main',
      sc: script({ check_update: err(offline), check_game_files: ok({ gta_dir: GAME_DIR, report: findings }) }),
      ready: async (p) => {
        await started(p, '.msg.err');
        await p.waitFor('.game-files details');
        await p.page.getByText('자세히 보기').click();
      },
    },
    {
      name: 'setup',
      sc: script({ get_state: ok({ ...STATE, gta_dir: null, name: '' }), find_gta_candidates: ok([]), choose_gta_dir: err('gta_sa.exe 가 없는 폴더입니다. gta_sa.exe 가 들어 있는 폴더를 고르세요.') }),
      ready: async (p) => {
        await started(p, '.setup .fill');
        await p.page.getByRole('button', { name: 'GTA 폴더 고르기' }).click();
        await p.waitFor('.setup .msg.err');
        await p.until(() => !document.querySelector('.setup .fill').disabled, null, 'idle card');
      },
    },
  ];

  test('every line reaches 4.5:1 on each of the six stills', async () => {
    const urls = await stills(pages.url);
    const low = [];
    for (const s of states) {
      const p = await openFlowPage(browser, pages.url, s.sc);
      try {
        await s.ready(p);
        await p.page.evaluate(() => document.fonts.ready);
        low.push(...(await lowContrast(p, decoder, urls)).map((l) => `${s.name}, ${l}`));
        assert.deepEqual(p.problems, [], 'console errors');
      } finally {
        await p.close();
      }
    }
    assert.deepEqual(low, []);
  });
});
