// What the player sees at the window's size: boxes that must not cover one
// another, a bar that stays put, and text that can be read on every still.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { GAME_DIR, NEWS, NOTHING, err, ok, playerState, quietStart, started, usePages } from './flow_fixture.mjs';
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

  test('each drawer row is in view, or the sheet shows that more lies below until it is scrolled there', async () => {
    const look = (p) => p.page.evaluate(() => {
      const sheet = document.querySelector('#drawer .sheet');
      const box = sheet.getBoundingClientRect();
      const rows = [...document.querySelectorAll('#drawer h2, #drawer .drow, #drawer .act, #drawer .sheet > .sect > .note')];
      const below = rows.filter((el) => el.getBoundingClientRect().bottom > box.bottom + 0.5)
        .map((el) => el.textContent.trim().slice(0, 12));
      // The mark counts when it can be seen and lies on the sheet's lower edge.
      const cue = document.querySelector('#drawer .more');
      const c = cue?.checkVisibility({ opacityProperty: true, visibilityProperty: true }) ? cue.getBoundingClientRect() : null;
      return { below, cue: !!c && c.height > 0 && c.top < box.bottom && c.bottom >= box.bottom - 1 };
    });
    let overflowed = false;
    for (const [width, height] of [[960, 600], [960, 900]]) {
      await withPage(script(), async (p) => {
        await p.page.setViewportSize({ width, height });
        await started(p);
        await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
        await p.waitFor('#drawer[data-open=true]');
        await p.settle();
        const top = await look(p);
        overflowed ||= top.below.length > 0;
        assert.equal(top.cue, top.below.length > 0, `${width}x${height}: rows below the sheet's edge ${JSON.stringify(top.below)}, mark shown ${top.cue}`);
        await shot(p, `drawer-${height}`);
        await p.page.evaluate(() => {
          const sheet = document.querySelector('#drawer .sheet');
          sheet.scrollTop = sheet.scrollHeight;
        });
        await p.settle();
        assert.deepEqual(await look(p), { below: [], cue: false }, `${width}x${height}, scrolled to the end`);
      });
    }
    assert.ok(overflowed, 'the sheet fitted at every size: the mark was never needed');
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

// The backgrounds of the boxes of `lines`, from a picture of the window taken with the
// text of `hide` made transparent (its shadow stays, being part of what the text stands
// on): per box, the pixel at the darker and at the brighter tenth, so that a bright or
// dark patch behind part of a line counts and a single dot does not.
async function backgrounds(p, decoder, lines, hide) {
  const style = await p.page.addStyleTag({ content: `${hide} { color: transparent !important; -webkit-text-fill-color: transparent !important; }` });
  await p.settle();
  const png = (await p.page.screenshot()).toString('base64');
  await style.evaluate((el) => el.remove());
  return decoder.evaluate(async ([b64, bs]) => {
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
      const px = [];
      for (let i = 0; i < d.length; i += 4) px.push([lum(d, i), i]);
      px.sort((x, y) => x[0] - y[0]);
      const rgb = (k) => [...d.slice(px[k][1], px[k][1] + 3)];
      return [rgb(Math.floor(px.length * 0.1)), rgb(Math.floor(px.length * 0.9))];
    });
  }, [png, lines.map((l) => l.box)]);
}

// The contrast of a text colour (a computed colour, perhaps with alpha) against its
// background: the brighter tenth for text lighter than the background, the darker tenth
// for darker text.
function contrast(color, [dark, bright]) {
  const [r, g, b, a = 1] = color.match(/[\d.]+/g).map(Number);
  const over = (bg) => luminance([r, g, b].map((v, i) => v * a + bg[i] * (1 - a)));
  const mid = (luminance(dark) + luminance(bright)) / 2;
  const bg = over(bright) > mid ? bright : dark;
  return ratio(over(bg), luminance(bg));
}

// The contrast of each line of stage text against what lies behind it, on each still in
// turn. Gives the lines under 4.5:1.
async function lowContrast(p, decoder, urls) {
  const lines = await stageText(p);
  const low = [];
  for (const [k, still] of urls.entries()) {
    await p.page.evaluate(async (u) => {
      const img = new Image();
      img.src = u;
      await img.decode();
      document.querySelector('.still').style.backgroundImage = `url(${u})`;
    }, still);
    await p.settle();
    const backs = await backgrounds(p, decoder, lines, '.stage, .stage *, .subtitle');
    lines.forEach((line, i) => {
      const r = contrast(line.color, backs[i]);
      if (r < 4.5) low.push(`still ${k + 1}: ${line.what} ${r.toFixed(2)}:1`);
    });
  }
  return low;
}

// Every line of text of the main button, disabled or not, with its colour.
function buttonText(p) {
  return p.page.evaluate(() => [...document.querySelectorAll('.go, .go *')].flatMap((el) =>
    [...el.childNodes].filter((n) => n.nodeType === 3 && n.textContent.trim()).flatMap((n) => {
      const range = document.createRange();
      range.selectNodeContents(n);
      return [...range.getClientRects()].map((r) => ({
        what: `${el.localName}.${[...el.classList].join('.')} "${n.textContent.trim()}"`,
        color: getComputedStyle(el).color,
        box: [r.left, r.top, r.right, r.bottom].map(Math.round),
      }));
    })));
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

  // Each state of the main button in turn, on one page per way through them; `hover` also
  // pictures the state under the pointer.
  const NEWS_MAINT = { version: 1, items: [], maintenance: { until: '18:00', message: '' }, links: NEWS.links };
  const launched = ok({ audio_missing: false, warning: null });
  const walks = [
    {
      name: 'play',
      sc: script({ check_update: [{ hold: true }, ok(NOTHING)], launch: { hold: true } }),
      steps: [
        ['busy', async (p) => p.waitHeld('check_update')],
        ['ready', async (p) => {
          await p.release('check_update', ok(NOTHING));
          await started(p);
        }, true],
        ['launching', async (p) => {
          await p.page.locator('.go').click();
          await p.waitHeld('launch');
          await p.waitFor('.go.rolling');
        }],
        ['started', async (p) => {
          await p.release('launch', launched);
          await p.waitFor('.msg');
        }],
      ],
    },
    {
      name: 'update',
      sc: script({
        get_state: ok({ ...STATE, needs_update: true }),
        check_update: ok({ downloads: 2, bytes: 4096, removes: 0 }),
        apply_update: { hold: true },
      }),
      steps: [
        ['update', async (p) => started(p), true],
        ['downloading', async (p) => {
          await p.page.locator('.go').click();
          await p.waitHeld('apply_update');
          await p.emit('install://progress', { file: 'a', done: 1, total: 2, all_done: 2048, all_total: 4096, files_done: 1, files_total: 2 });
          await p.until(() => document.querySelector('.go-sub').textContent === '50%', null, '50%');
        }],
      ],
    },
    { name: 'directx', sc: script({ get_state: ok({ ...STATE, directx_ok: false }) }), steps: [['directx', async (p) => started(p), true]] },
    {
      name: 'maintenance',
      sc: script({ get_news: ok(NEWS_MAINT) }),
      steps: [['maintenance', async (p) => {
        await p.waitCalls('get_state', 2);
        await p.until(() => document.querySelector('.go-label')?.textContent === '점검 중', null, 'maintenance');
      }]],
    },
  ];

  test('every text of every state of the main button reaches 4.5:1', async () => {
    const low = [];
    const seen = [];
    const measure = async (p, state) => {
      const lines = await buttonText(p);
      assert.ok(lines.length > 0, `${state}: no text`);
      const backs = await backgrounds(p, decoder, lines, '.go, .go *');
      lines.forEach((line, i) => {
        const r = contrast(line.color, backs[i]);
        seen.push(`${state}: ${line.what}`);
        if (r < 4.5) low.push(`${state}: ${line.what} ${line.color} ${r.toFixed(2)}:1`);
      });
    };
    for (const w of walks) {
      const p = await openFlowPage(browser, pages.url, w.sc);
      try {
        await p.page.evaluate(() => document.fonts.ready);
        for (const [state, reach, hover] of w.steps) {
          await reach(p);
          await p.page.mouse.move(0, 0);
          await measure(p, state);
          if (hover) {
            await p.page.locator('.go').hover();
            await measure(p, `${state}, hovered`);
          }
        }
        assert.deepEqual(p.problems, [], 'console errors');
      } finally {
        await p.close();
      }
    }
    // Every row of the button's table that the bar can show.
    for (const label of ['진행 중…', '게임 시작', '게임을 켜는 중', '업데이트', '받는 중…', 'DirectX 설치', '점검 중']) {
      assert.ok(seen.some((l) => l.includes(`"${label}"`)), `${label} not measured: ${seen}`);
    }
    assert.deepEqual(low, []);
  });
});
