// What the player sees at the window's size: boxes that must not cover one
// another and a bar that stays put.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { err, ok, playerState, quietStart, started, usePages } from './flow_fixture.mjs';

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
      apply_update: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p);
      const place = async () => (await boxes(p, ['#name', '.name-block .hint', '.go', '.facts'])).map((b) => [b.name, b.l, b.t, b.r, b.b]);
      const without = await place();
      // A later state with a pending update brings the figures.
      await p.page.getByRole('button', { name: '새 버전 확인' }).click();
      await p.waitFor('.reel');
      assert.deepEqual(await place(), without, 'moved when the figures came');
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
    });
  });
});
