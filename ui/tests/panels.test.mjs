// The drawer's actions, their toasts and the stage's panels in headless
// Chromium against the built page, with a scripted bridge and a fake clock.
// Each panel is also pictured at the window's size in the results folder (harness.mjs).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { GAME_DIR as DIR, NEWS, NO_LINKS, err, ok, playerState, quietStart, started, usePages } from './flow_fixture.mjs';

const STATE = playerState();
const script = (over = {}) => quietStart(STATE, over);
const pages = usePages('panel');
const { withPage, shot } = pages;

async function openDrawer(p) {
  await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
  await p.waitFor('#drawer[data-open=true]');
}

const tool = (p, title) => p.page.locator('#drawer button', { hasText: title });
const toast = (p) => p.page.locator('.toast').textContent();

// The toast's text after `ms` more milliseconds of the fake clock ('' when gone).
async function toastAfter(p, ms) {
  await p.page.clock.runFor(ms);
  await p.settle();
  return p.page.evaluate(() => document.querySelector('.toast')?.textContent ?? '');
}

// The computed colour of an element and of a design token, for comparison.
function colours(p, sel, token) {
  return p.page.evaluate(([s, t]) => {
    const probe = document.createElement('span');
    probe.style.color = `var(${t})`;
    document.body.append(probe);
    const want = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(document.querySelector(s)).color, want];
  }, [sel, token]);
}

describe('toasts of the drawer actions', () => {
  test('a newer toast replaces the shown one and keeps its own full time', async () => {
    const crashZip = 'RUVO-crash-20260101-120000.zip';
    const sc = script({ bundle_crash_logs: ok(crashZip), clear_cef_cache: [ok(0), ok(3)] });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      const crashText = `기록을 바탕화면에 묶었습니다. 바탕화면의 이 파일을 관리자에게 보내 주세요: ${crashZip}`;
      await tool(p, '크래시 기록 보내기').click();
      await p.waitFor('.toast');
      assert.equal(await toast(p), crashText);
      assert.equal(await toastAfter(p, 1000), crashText);
      await tool(p, '캐시 비우기').click();
      await p.until(() => document.querySelector('.toast')?.textContent === '비울 캐시가 없습니다.', null, 'cache toast');
      assert.equal(await toastAfter(p, 2599), '비울 캐시가 없습니다.');
      assert.equal(await toastAfter(p, 1), '');
      // The other way round: the older, shorter timer never hides the newer text.
      await tool(p, '캐시 비우기').click();
      const cleared = '화면 캐시를 비웠습니다. 다음 접속 때 다시 받습니다.';
      await p.until((t) => document.querySelector('.toast')?.textContent === t, cleared, 'count toast');
      await p.page.clock.runFor(1000);
      await tool(p, '크래시 기록 보내기').click();
      await p.until((t) => document.querySelector('.toast')?.textContent === t, crashText, 'crash toast');
      assert.equal(await toastAfter(p, 1600), crashText);
      assert.equal(await toastAfter(p, 7399), crashText);
      assert.equal(await toastAfter(p, 1), '');
      assert.equal(await p.page.locator('#drawer').getAttribute('data-open'), 'true', 'these two leave the drawer open');
      assert.equal(await p.count('get_state'), 2, 'no state refresh after either');
    });
  });

  test('failures of the direct calls: their text for 5 s; a failed upload for 7 s', async () => {
    const cases = [
      { title: '크래시 기록 보내기', cmd: 'bundle_crash_logs', text: '크래시 기록이 없습니다.', ms: 5000 },
      { title: '캐시 비우기', cmd: 'clear_cef_cache', text: '캐시를 지우지 못했습니다.', ms: 5000 },
      { title: '창 (테두리 없음)', cmd: 'set_screen', text: '설정을 저장하지 못했습니다.', ms: 5000 },
      { title: '로그 보내기', cmd: 'send_logs', text: '기록을 보내지 못했습니다.', ms: 7000 },
    ];
    const sc = script(Object.fromEntries(cases.map((c) => [c.cmd, err(c.text)])));
    await withPage(sc, async (p) => {
      await started(p);
      for (const c of cases) {
        if ((await p.page.locator('#drawer').getAttribute('data-open')) !== 'true') await openDrawer(p);
        await tool(p, c.title).click();
        await p.until((t) => document.querySelector('.toast')?.textContent === t, c.text, `${c.cmd} toast`);
        assert.equal(await toastAfter(p, c.ms - 1), c.text, c.cmd);
        assert.equal(await toastAfter(p, 1), '', c.cmd);
      }
      assert.equal(await p.page.locator('.card.receipt').count(), 0, 'no receipt after a failed upload');
      assert.equal(await p.page.locator('.msg').count(), 0, 'the message line is not used');
      // Only the upload refreshes the state afterwards.
      assert.equal(await p.count('get_state'), 3);
    });
  });

  test('display mode: the pressed button still saves; the toast follows the refresh', async () => {
    const sc = script({ set_screen: ok(null) });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      const windowed = p.page.getByRole('button', { name: '창 (테두리 없음)' });
      assert.equal(await windowed.getAttribute('aria-pressed'), 'true');
      await windowed.click();
      await p.waitFor('.toast');
      assert.equal(await toast(p), '화면 설정을 저장했습니다. 다음 접속부터 적용됩니다.');
      await p.page.getByRole('button', { name: '전체 화면' }).click();
      await p.waitCalls('set_screen', 2);
      assert.deepEqual((await p.calls('set_screen')).map((c) => c.args), [
        { fullscreen: false, fpsLimit: 60 },
        { fullscreen: true, fpsLimit: 60 },
      ]);
      await p.waitCalls('get_state', 4);
      // Saved, but the refresh fails: its text, not the success toast.
      await p.page.clock.runFor(2600);
      await p.answer('get_state', err('상태를 읽지 못했습니다.'));
      await windowed.click();
      await p.until(() => document.querySelector('.toast')?.textContent === '상태를 읽지 못했습니다.', null, 'refresh failure');
      assert.equal(await toastAfter(p, 4999), '상태를 읽지 못했습니다.');
      assert.equal(await toastAfter(p, 1), '');
    });
  });

  test('DXVK and HD switches run as actions: busy, their toasts for 4 s, a fresh state', async () => {
    const hdFailed = 'HD 텍스처 파일을 받지 못했습니다.';
    const sc = script({ set_dxvk: [{ hold: true }, err('Vulkan 을 쓸 수 없습니다.')], set_hd_textures: [ok(null), ok(null), err(hdFailed)] });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      const seg = (row) => p.page.locator('#drawer .drow', { hasText: row }).locator('.seg button');
      await seg('성능 모드').nth(1).click();
      await p.waitHeld('set_dxvk');
      assert.deepEqual((await p.calls('set_dxvk'))[0].args, { on: true });
      // busy: every control that follows it is disabled, the display mode is not.
      await p.until(() => document.querySelector('#drawer .act').disabled, null, 'busy drawer');
      assert.equal(await p.page.locator('#drawer .act:not(:disabled)').count(), 0);
      assert.equal(await seg('표시 방식').nth(0).isDisabled(), false);
      assert.equal(await p.text('.go-label'), '진행 중…');
      const get0 = await p.count('get_state');
      await p.release('set_dxvk', ok('성능 모드를 켰습니다.'));
      await p.until(() => document.querySelector('.toast')?.textContent === '성능 모드를 켰습니다.', null, 'dxvk toast');
      await p.until(() => !document.querySelector('#drawer .act').disabled, null, 'idle drawer');
      assert.ok((await p.count('get_state')) >= get0 + 1);
      assert.equal(await toastAfter(p, 3999), '성능 모드를 켰습니다.');
      assert.equal(await toastAfter(p, 1), '');
      // A refusal: the open drawer covers the message line, so it is also a 5 s toast.
      await seg('성능 모드').nth(0).click();
      await p.until(() => document.querySelector('.toast')?.textContent === 'Vulkan 을 쓸 수 없습니다.', null, 'refusal toast');
      assert.equal(await p.text('.msg.err'), 'Vulkan 을 쓸 수 없습니다.');
      assert.equal(await toastAfter(p, 4999), 'Vulkan 을 쓸 수 없습니다.');
      assert.equal(await toastAfter(p, 1), '');
      for (const [i, on, text] of [
        [1, true, 'HD 텍스처를 켰습니다. 다음 게임 시작부터 적용됩니다.'],
        [0, false, 'HD 텍스처를 껐습니다. 다음 게임 시작부터 적용됩니다.'],
      ]) {
        await seg('HD 텍스처').nth(i).click();
        await p.until((t) => document.querySelector('.toast')?.textContent === t, text, `hd ${on}`);
        assert.deepEqual((await p.calls('set_hd_textures')).at(-1).args, { on });
        assert.equal(await toastAfter(p, 3999), text);
        assert.equal(await toastAfter(p, 1), '');
      }
      assert.equal(await p.page.locator('#drawer').getAttribute('data-open'), 'true');
      // A failed switch: its text where the player looks, and in the message line once the drawer is shut.
      await seg('HD 텍스처').nth(1).click();
      await p.until((t) => document.querySelector('.toast')?.textContent === t, hdFailed, 'hd failure toast');
      await p.page.keyboard.press('Escape');
      await p.waitFor('#drawer[data-open=false]');
      assert.equal(await p.text('.msg.err'), hdFailed);
      assert.equal(await toastAfter(p, 5000), '');
      assert.equal(await p.text('.msg.err'), hdFailed);
    });
  });
});

describe('log upload and receipt', () => {
  test('the receipt card after an upload; "복사" fills the clipboard; a later upload replaces the number', async () => {
    const sc = script({ send_logs: [{ hold: true }, ok('R-20260101-0042')] });
    await withPage(sc, async (p) => {
      await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(pages.url).origin });
      await started(p);
      await openDrawer(p);
      await tool(p, '로그 보내기').click();
      await p.waitHeld('send_logs');
      assert.equal(await p.page.locator('#drawer').getAttribute('data-open'), 'false');
      assert.equal(await toast(p), '기록을 보내는 중입니다.');
      const gets = await p.count('get_state');
      await p.release('send_logs', ok('R-20260101-0007'));
      await p.waitFor('.card.receipt');
      await p.waitCalls('get_state', gets + 1);
      assert.equal(await p.text('.card.receipt p'), '접수 번호 R-20260101-0007 를 디스코드 문의에 붙여 넣어 주세요.');
      assert.equal(await p.text('.card.receipt .rc'), 'R-20260101-0007');
      assert.equal(await p.page.locator('.card.receipt').getAttribute('role'), 'status');
      await shot(p, 'receipt');
      await p.page.getByRole('button', { name: '복사' }).click();
      await p.until(() => document.querySelector('.toast')?.textContent === '접수 번호를 복사했습니다.', null, 'copied toast');
      assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'R-20260101-0007');
      await openDrawer(p);
      await tool(p, '로그 보내기').click();
      await p.until(() => document.querySelector('.card.receipt .rc')?.textContent === 'R-20260101-0042', null, 'new number');
      assert.equal(await p.page.locator('.card.receipt').count(), 1);
      await p.page.locator('.card.receipt').getByRole('button', { name: '닫기' }).click();
      await p.waitFor('.card.receipt', true);
    });
  });
});

describe('diagnostics panel', () => {
  const CHECKS = [
    { id: 'files', label: '파일 서버', status: 'ok', detail: '', advice: '' },
    { id: 'dns', label: '이름 풀이', status: 'fail', detail: 'NXDOMAIN', advice: '공유기를 껐다 켜 보세요.' },
    { id: 'game', label: '게임 서버', status: 'unknown', detail: '시간 초과', advice: '' },
    { id: 'cef', label: '게임 안 브라우저', status: 'neutral', detail: '', advice: '' },
  ];

  test('opens empty while running, survives Escape and its own close, then shows the checks', async () => {
    const sc = script({ run_diagnostics: { hold: true } });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      await tool(p, '연결 진단').click();
      await p.waitHeld('run_diagnostics');
      await p.waitFor('.diag');
      assert.equal(await p.page.locator('#drawer').getAttribute('data-open'), 'false');
      assert.equal(await p.text('.diag .dim'), '확인하고 있습니다. 몇 초 걸립니다.');
      assert.equal(await p.page.locator('.diag li').count(), 0);
      // Escape closes the drawer that lies on top, never the panel under it.
      await openDrawer(p);
      await p.page.keyboard.press('Escape');
      await p.waitFor('#drawer[data-open=false]');
      await p.page.keyboard.press('Escape');
      await p.settle();
      assert.equal(await p.text('.diag .dim'), '확인하고 있습니다. 몇 초 걸립니다.');
      await shot(p, 'diag-running');
      // Closed while running: the answer opens it again with the list.
      await p.page.locator('.diag').getByRole('button', { name: '닫기' }).click();
      await p.waitFor('.diag', true);
      await p.release('run_diagnostics', ok(CHECKS));
      await p.waitFor('.diag li');
      assert.equal(await p.page.locator('.diag .dim').count(), 0);
      const rows = await p.page.$$eval('.diag li', (lis) => lis.map((li) => [li.dataset.status, li.querySelector('.label').textContent,
        li.querySelector('.word').textContent, li.querySelector('.detail')?.textContent ?? null, li.querySelector('.advice')?.textContent ?? null]));
      assert.deepEqual(rows, [
        ['ok', '파일 서버', '정상', null, null],
        ['fail', '이름 풀이', '안 됨', 'NXDOMAIN', '공유기를 껐다 켜 보세요.'],
        ['unknown', '게임 서버', '확인 불가', '시간 초과', null],
        ['neutral', '게임 안 브라우저', '접속 전에는 응답이 없습니다 (정상)', null, null],
      ]);
      for (const [status, token] of [['ok', '--mint'], ['fail', '--coral'], ['unknown', '--amber'], ['neutral', '--ink-faint']]) {
        const [got, want] = await colours(p, `.diag li[data-status=${status}] .word`, token);
        assert.equal(got, want, status);
      }
      const [advice, amber] = await colours(p, '.diag .advice', '--amber');
      assert.equal(advice, amber);
      await shot(p, 'diag');
    });
  });

  test('a failed run closes the panel it opened and shows the error for 5 s', async () => {
    const sc = script({ run_diagnostics: { hold: true } });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      await tool(p, '연결 진단').click();
      await p.waitFor('.diag');
      await p.release('run_diagnostics', err('진단을 시작하지 못했습니다.'));
      await p.waitFor('.diag', true);
      assert.equal(await toast(p), '진단을 시작하지 못했습니다.');
      assert.equal(await toastAfter(p, 4999), '진단을 시작하지 못했습니다.');
      assert.equal(await toastAfter(p, 1), '');
      assert.equal(await p.page.locator('.msg').count(), 0);
    });
  });
});

describe('settings drawer', () => {
  test('closed it is inert and out of view; Tab reaches its controls with a gold ring once open', async () => {
    await withPage(script(), async (p) => {
      await started(p);
      const drawer = p.page.locator('#drawer');
      assert.equal(await drawer.getAttribute('data-open'), 'false');
      // Tab through the whole page twice: focus never lands inside the drawer.
      const visited = [];
      for (let i = 0; i < 30; i++) {
        await p.page.keyboard.press('Tab');
        visited.push(await p.page.evaluate(() => !!document.activeElement?.closest('#drawer')));
      }
      assert.ok(!visited.includes(true), 'focus entered the closed drawer');
      await p.page.locator('#drawer .act').first().click({ force: true, timeout: 1000 }).catch(() => {});
      await p.settle();
      assert.equal(await p.count('check_update'), 1, 'a click reached the closed drawer');
      // Open it from the keyboard and tab into it.
      await p.page.getByRole('button', { name: '설정과 문제 해결' }).focus();
      await p.page.keyboard.press('Enter');
      await p.waitFor('#drawer[data-open=true]');
      let inside = false;
      for (let i = 0; i < 10 && !inside; i++) {
        await p.page.keyboard.press('Tab');
        inside = await p.page.evaluate(() => !!document.activeElement?.closest('#drawer'));
      }
      assert.ok(inside, 'Tab never reached the open drawer');
      const ring = await p.page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return [s.outlineStyle, s.outlineWidth, s.outlineOffset];
      });
      assert.deepEqual(ring, ['solid', '2px', '2px']);
      const [outline, gold] = await p.page.evaluate(() => {
        const probe = document.createElement('span');
        probe.style.color = 'var(--gold)';
        document.body.append(probe);
        const want = getComputedStyle(probe).color;
        probe.remove();
        return [getComputedStyle(document.activeElement).outlineColor, want];
      });
      assert.equal(outline, gold);
      // Escape from inside: the drawer closes and focus goes back to its button.
      await p.page.keyboard.press('Escape');
      await p.waitFor('#drawer[data-open=false]');
      assert.equal(await p.page.evaluate(() => document.activeElement?.textContent), '설정과 문제 해결');
    });
  });

  test('every control of a busy main screen is reached by Tab and shows the focus ring', async () => {
    const state = { ...STATE, relocate: '게임 폴더가 Program Files 안에 있습니다.', virtualstore: '가상 저장소에 파일이 있습니다.', needs_update: true };
    const news = { ...NEWS, items: [{ date: '2026-01-01', kind: 'notice', title: 't', body: 'b', author: '' }], links: { ...NO_LINKS, forum: 'https://forum.example/' } };
    const sc = script({
      get_state: ok(state),
      get_news: ok(news),
      check_update: ok({ downloads: 2, bytes: 4096, removes: 0 }),
      foreign_scan: ok([{ path: 'd3d9.dll', kind: 'proxy', blocked: false }]),
      check_game_files: ok({ gta_dir: DIR, report: { mismatches: [{ path: 'a.dat', category: 'gameplay', reason: 'missing' }], errors: [], gameplay_mismatches: ['a.dat'] } }),
    });
    await withPage(sc, async (p) => {
      await started(p, '.game-files details');
      await p.waitFor('.foreign');
      await p.waitFor('.reel');
      const controls = await p.page.evaluate(() => {
        const all = [...document.querySelectorAll('button, input, summary, [tabindex]')];
        const usable = all.filter((el) => !el.disabled && !el.closest('#drawer') && el.getClientRects().length > 0);
        usable.forEach((el, i) => (el.dataset.probe = String(i)));
        return usable.length;
      });
      assert.ok(controls >= 12, `only ${controls} controls`);
      const reached = new Set();
      for (let i = 0; i < controls + 4; i++) {
        await p.page.keyboard.press('Tab');
        const seen = await p.page.evaluate(() => {
          const el = document.activeElement;
          const s = getComputedStyle(el);
          return { probe: el.dataset.probe ?? null, id: el.id, ring: s.outlineStyle === 'solid' && s.outlineWidth === '2px' };
        });
        if (seen.probe == null) continue;
        reached.add(seen.probe);
        // The name field marks focus with its gold underline instead.
        if (seen.id !== 'name') assert.ok(seen.ring, `no focus ring on control ${seen.probe}`);
      }
      assert.equal(reached.size, controls, 'some controls are not reached by Tab');
    });
  });

  test('what the drawer shows and disables for the state it is given', async () => {
    const dxvkNote = 'Vulkan 으로 그려 끊김이 줄 수 있습니다. 화면이 검거나 튕기면 끄세요.';
    const otherNote = '다른 d3d9.dll (그래픽 모드) 이 있어 쓸 수 없습니다.';
    const cases = [
      { name: 'other-d3d9', state: { d3d9: 'other' }, dxvk: [true, false], dxvkDisabled: true, note: otherNote, dir: DIR, exe: '1.0 US 맞음', exeTone: '--mint' },
      { name: 'dxvk-on', state: { d3d9: 'dxvk', hd_textures: true, screen: { fullscreen: true, fps_limit: 144 } }, dxvk: [false, true], dxvkDisabled: false, note: dxvkNote, hd: [false, true], screen: [false, true], dir: DIR, exe: '1.0 US 맞음', exeTone: '--mint' },
      { name: 'other-exe', state: { gta_exe_ok: false }, dxvk: [true, false], dxvkDisabled: false, note: dxvkNote, dir: DIR, exe: '다른 버전 (1.0 US 필요)', exeTone: '--amber' },
      { name: 'no-folder', state: { gta_dir: null, gta_exe_ok: null }, dxvk: [true, false], dxvkDisabled: false, note: dxvkNote, dir: '—', exe: '—', exeTone: '--ink' },
    ];
    for (const c of cases) {
      const state = { ...STATE, ...c.state };
      await withPage(script({ get_state: ok(state), find_gta_candidates: ok([]) }), async (p) => {
        await started(p, state.gta_dir ? '.title' : '.setup');
        await openDrawer(p);
        const seg = (row) => p.page.locator('#drawer .drow', { hasText: row }).locator('.seg button');
        const pressed = (row) => seg(row).evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-pressed') === 'true'));
        const disabled = (row) => seg(row).evaluateAll((bs) => bs.map((b) => b.disabled));
        assert.deepEqual(await pressed('성능 모드'), c.dxvk, c.name);
        assert.deepEqual(await disabled('성능 모드'), [c.dxvkDisabled, c.dxvkDisabled], c.name);
        assert.equal(await p.page.locator('#drawer .drow', { hasText: '성능 모드' }).locator('.note').textContent(), c.note);
        assert.deepEqual(await pressed('HD 텍스처'), c.hd ?? [true, false], c.name);
        assert.deepEqual(await pressed('표시 방식'), c.screen ?? [true, false], c.name);
        const val = (row) => p.page.locator('#drawer .drow', { hasText: row }).locator('.val').textContent();
        assert.equal(await val('GTA 폴더'), c.dir, c.name);
        assert.equal(await val('gta_sa.exe'), c.exe, c.name);
        assert.equal(await val('접속기'), '0.1.32');
        const [got, want] = await colours(p, '#drawer .val[data-tone]', c.exeTone);
        assert.equal(got, want, `${c.name} exe colour`);
        if (c.name === 'other-d3d9') {
          await seg('성능 모드').nth(1).click({ force: true });
          await p.settle();
          assert.equal(await p.count('set_dxvk'), 0);
          await shot(p, 'drawer');
        }
      });
    }
  });

  test('safe-mode reset: its line for success and refusals stays while the drawer is shut', async () => {
    const running = '게임을 끈 뒤 다시 누르세요. 게임이 실행 중입니다.';
    const sc = script({ reset_safe_mode: [ok({ cleared: true }), err(running), err(''), err('설정 파일을 쓰지 못했습니다.')] });
    await withPage(sc, async (p) => {
      await started(p);
      await openDrawer(p);
      const line = () => p.page.evaluate(() => document.querySelector('#safe-reset-row .note')?.textContent ?? '');
      assert.equal(await line(), '');
      const gets = await p.count('get_state');
      for (const want of ['다음 실행부터 정상 모드로 시작합니다', '게임을 끈 뒤 다시 누르세요', '초기화하지 못했습니다', '설정 파일을 쓰지 못했습니다.']) {
        const n = await p.count('reset_safe_mode');
        await p.page.locator('#safe-reset-row button').click();
        await p.waitCalls('reset_safe_mode', n + 1);
        await p.until((t) => document.querySelector('#safe-reset-row .note')?.textContent === t, want, want);
      }
      assert.equal(await p.count('get_state'), gets + 1, 'only the successful reset refreshes');
      await p.page.keyboard.press('Escape');
      await p.waitFor('#drawer[data-open=false]');
      await openDrawer(p);
      assert.equal(await line(), '설정 파일을 쓰지 못했습니다.');
    });
  });
});

describe('foreign-mod panel', () => {
  test('a report of one moved and two skipped files while the two are still listed', async () => {
    const three = [
      { path: 'd3d9.dll', kind: 'proxy', blocked: false },
      { path: 'cleo.asi', kind: 'asi', blocked: true },
      { path: 'cleo\\fly.cs', kind: 'script_mod', blocked: false },
    ];
    const left = three.slice(1);
    const sc = script({
      foreign_scan: [ok(three), ok(three), ok(left)],
      foreign_move: { hold: true },
    });
    await withPage(sc, async (p) => {
      await started(p, '.foreign');
      await p.waitCalls('foreign_scan', 2);
      assert.equal(await p.text('.foreign .warn'), '게임 폴더에 RU:VO 와 충돌할 수 있는 다른 파일 3개가 있습니다. 게임 시작은 막지 않습니다.');
      await p.page.getByText('목록 보기').click();
      const lines = await p.page.$$eval('.foreign li', (lis) => lis.map((li) => li.textContent));
      assert.deepEqual(lines, [
        'd3d9.dll 그래픽 또는 입력 대리 DLL',
        'cleo.asi ASI 플러그인 (서버가 막는 파일)',
        'cleo\\fly.cs CLEO 등 스크립트 모드',
      ]);
      await shot(p, 'foreign');
      await p.page.getByRole('button', { name: '다른 폴더로 옮기기' }).click();
      await p.waitHeld('foreign_move');
      assert.equal(await p.page.getByRole('button', { name: '다른 폴더로 옮기기' }).isDisabled(), true);
      await p.release('foreign_move', ok({ moved: ['d3d9.dll'], skipped: ['cleo.asi', 'cleo\\fly.cs'], folder: 'RUVO_disabled' }));
      await p.waitCalls('foreign_scan', 3);
      await p.until(() => document.querySelectorAll('.foreign p').length >= 3 && document.querySelector('.foreign .warn').textContent.includes('2개'), null, 'report');
      const texts = await p.page.$$eval('.foreign > p, .foreign > details, .foreign > .row', (els) => els.map((e) => (e.matches('.row') ? `row:${e.textContent}` : e.matches('details') ? 'details' : `${e.className}:${e.textContent}`)));
      assert.deepEqual(texts, [
        'warn:게임 폴더에 RU:VO 와 충돌할 수 있는 다른 파일 2개가 있습니다. 게임 시작은 막지 않습니다.',
        'details',
        'row:다른 폴더로 옮기기 닫기',
        ':1개를 GTA 폴더 안 RUVO_disabled 폴더로 옮겼습니다 (지우지 않았습니다)',
        'warn:옮기지 못한 파일 2개: 게임이나 다른 프로그램이 쓰고 있을 수 있습니다. 모두 끄고 다시 눌러 보세요.',
      ]);
      await shot(p, 'foreign-report');
      await p.page.locator('.foreign button.quiet').click();
      await p.waitFor('.foreign', true);
    });
  });
});

describe('game-file panel and bar', () => {
  test('findings in report order with the advice; a failed check and a running one stand together', async () => {
    const findings = {
      mismatches: [
        { path: 'data\\handling.cfg', category: 'gameplay', reason: 'different' },
        { path: 'models\\gta3.img', category: 'visual_other', reason: 'missing' },
      ],
      errors: [{ path: 'audio\\SFX\\GENRL', error: '액세스가 거부되었습니다.' }],
      gameplay_mismatches: ['data\\handling.cfg'],
    };
    const sc = script({ check_game_files: [ok({ gta_dir: DIR, report: findings }), { hold: true }] });
    await withPage(sc, async (p) => {
      await started(p, '.game-files details');
      assert.equal(await p.text('.game-files .warn'), '게임 파일 2개가 순정과 다릅니다.');
      const [got, amber] = await colours(p, '.game-files .warn', '--amber');
      assert.equal(got, amber);
      await p.page.getByText('자세히 보기').click();
      const lines = await p.page.$$eval('.game-files li', (lis) => lis.map((li) => li.textContent));
      assert.deepEqual(lines, [
        'data\\handling.cfg 게임에 영향',
        'models\\gta3.img 화면만 (파일이 없습니다)',
        'audio\\SFX\\GENRL 확인하지 못했습니다.',
      ]);
      const paras = await p.page.$$eval('.game-files > p, .game-files details > p', (ps) => ps.map((x) => x.textContent));
      assert.deepEqual(paras, [
        '게임 파일 2개가 순정과 다릅니다.',
        '게임 파일 1개를 확인하지 못했습니다.',
        'Steam판은 Steam의 "게임 파일 무결성 검사" 후 다운그레이더를 적용해 복구할 수 있습니다. 디스크판은 재설치해 복구할 수 있습니다.',
      ]);
      await shot(p, 'game-files');
      // A re-check: its line stands above the previous report until the answer.
      await p.page.clock.runFor(30 * 60000);
      await p.waitHeld('check_game_files');
      await p.waitFor('.game-files > p:first-child');
      assert.equal(await p.text('.game-files > p'), '게임 파일을 확인하고 있습니다.');
      assert.equal(await p.page.locator('.game-files details').count(), 1);
      await p.release('check_game_files', err('폴더를 읽지 못했습니다.'));
      await p.until(() => !document.querySelector('.game-files').textContent.includes('확인하고 있습니다'), null, 'check ended');
      assert.equal(await p.text('.game-files > p'), '게임 파일을 확인하지 못했습니다. 폴더를 읽지 못했습니다.');
    });
  });

  test('facts and figures: a pending update, maintenance while the server answers, an offline server', async () => {
    const cases = [
      {
        name: 'pending',
        state: { needs_update: true, gta_exe_ok: null },
        update: { downloads: 40, bytes: 3060164198, removes: 0 },
        facts: ['열림', '38ms', '—'],
        serverErr: false,
        reel: ['받을 파일 40개', '2.85 GB', '속도 —', '남은 시간 —', '다 받으면 바로 게임 시작'],
        bold: ['40개', '2.85 GB', '—', '—'],
      },
      {
        name: 'maintenance',
        state: {},
        news: { ...NEWS, maintenance: { until: '18:00', message: '정기 점검' } },
        facts: ['점검 중', '38ms', '1.0 US 맞음'],
        serverErr: true,
        go: ['점검 중', '18:00 에 다시 시도'],
      },
      {
        name: 'offline',
        state: { status: { online: false, hostname: '', rtt_ms: 0 }, gta_exe_ok: false },
        facts: ['닫힘', '—', '다른 버전 (1.0 US 필요)'],
        serverErr: true,
      },
    ];
    for (const c of cases) {
      const sc = script({ get_state: ok({ ...STATE, ...c.state }), ...(c.update ? { check_update: ok(c.update) } : {}), ...(c.news ? { get_news: ok(c.news) } : {}) });
      await withPage(sc, async (p) => {
        await p.waitCalls('get_state', 2);
        await p.waitFor('.bar');
        if (c.news) await p.until(() => document.querySelector('.go-label').textContent === '점검 중', null, 'maintenance button');
        await p.settle();
        assert.deepEqual(await p.page.$$eval('.facts dd', (dds) => dds.map((d) => d.textContent)), c.facts, c.name);
        const [server, wine] = await colours(p, '.facts div:first-child dd', '--wine');
        assert.equal(server === wine, c.serverErr, `${c.name} server colour`);
        if (c.reel) {
          await p.waitFor('.reel');
          const parts = await p.page.$$eval('.reel > *', (els) => els.map((e) => e.textContent.trim()));
          assert.deepEqual(parts, c.reel, c.name);
          assert.deepEqual(await p.page.$$eval('.reel b', (bs) => bs.map((b) => b.textContent)), c.bold);
          assert.equal(await p.page.locator('.bar .progress span').evaluate((s) => s.getBoundingClientRect().width), 0);
          assert.equal(await p.text('.go-label'), '업데이트');
          await shot(p, 'bar-pending');
        } else {
          assert.equal(await p.page.locator('.reel').count(), 0, c.name);
        }
        if (c.go) {
          assert.deepEqual([await p.text('.go-label'), await p.text('.go-sub')], c.go);
          assert.equal(await p.page.locator('.go').isDisabled(), true);
        }
      });
    }
  });

  test('an empty name field shows the plain hint until the player types or presses the button', async () => {
    const sc = script({ get_state: ok({ ...STATE, name: '' }), launch: err('닉네임을 먼저 입력하세요.') });
    await withPage(sc, async (p) => {
      await started(p);
      assert.equal(await p.page.locator('#name').inputValue(), '');
      assert.equal(await p.text('.name-block .hint'), '영문 이름_성, 3~24자');
      assert.equal(await p.page.locator('.name-block .hint.err').count(), 0);
      await p.page.locator('.go').click();
      await p.waitFor('.name-block .hint.err');
      assert.equal(await p.text('.name-block .hint'), '영문, 숫자, _ 로 3~24자만 쓸 수 있습니다');
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('#name').pressSequentially('K');
      await p.waitFor('.name-block .hint.err');
    });
  });

  test('name field: hint follows each key, a 25th character cannot be typed, only a valid name is saved', async () => {
    await withPage(script({ set_name: ok(null) }), async (p) => {
      await started(p);
      const field = p.page.locator('#name');
      const hint = () => p.text('.name-block .hint');
      await field.fill('');
      await field.pressSequentially('Ab');
      assert.equal(await hint(), '영문, 숫자, _ 로 3~24자만 쓸 수 있습니다');
      const [got, wine] = await colours(p, '.name-block .hint', '--wine');
      assert.equal(got, wine);
      await field.pressSequentially('c');
      assert.equal(await hint(), '영문 이름_성, 3~24자');
      await field.fill('');
      await field.pressSequentially('Abcdefghijklmnopqrstuvwxyz');
      assert.equal(await field.inputValue(), 'Abcdefghijklmnopqrstuvwx');
      await field.press('Enter');
      await p.waitCalls('set_name');
      assert.deepEqual((await p.calls('set_name'))[0].args, { name: 'Abcdefghijklmnopqrstuvwx' });
      await p.until(() => !document.querySelector('.go').disabled, null, 'idle');
      for (const bad of ['홍길동', 'Carl Johnson']) {
        await field.fill(bad);
        await field.press('Enter');
        assert.equal(await hint(), '영문, 숫자, _ 로 3~24자만 쓸 수 있습니다', bad);
      }
      await p.settle();
      assert.equal(await p.count('set_name'), 1, 'an invalid name was sent');
    });
  });
});

describe('news column', () => {
  const item = (i, over = {}) => ({ date: `2026-01-${String((i % 28) + 1).padStart(2, '0')}`, kind: 'notice', title: `공지 ${i}`, body: '본문 '.repeat(30), author: '', ...over });

  test('items are text, never markup; empty links give no buttons; kinds and authors', async () => {
    const news = {
      ...NEWS,
      items: [
        item(1, { title: '<b>x</b>', body: '<img src=x onerror="window.__hit=1">', author: '운영팀' }),
        item(2, { kind: 'update', title: '0.2 업데이트', author: null }),
      ],
      links: { forum: '', discord: null, home: '', rules: null },
    };
    await withPage(script({ get_news: ok(news) }), async (p) => {
      await started(p);
      await p.waitFor('.news li');
      assert.equal(await p.text('.news li h3'), '<b>x</b>');
      assert.equal(await p.page.locator('.news li b:not(.tag), .news li img').count(), 0);
      assert.equal(await p.page.evaluate(() => window.__hit ?? null), null);
      assert.equal(await p.page.locator('.news .links button').count(), 0);
      const entries = await p.page.$$eval('.news li', (lis) => lis.map((li) => [li.dataset.kind, li.querySelector('.date').textContent, li.querySelector('.author')?.textContent ?? null]));
      assert.deepEqual(entries, [['notice', '2026-01-02', '게시: 운영팀'], ['update', '2026-01-03업데이트', null]]);
      const [notice, amber] = await colours(p, '.news li[data-kind=notice] h3', '--amber');
      assert.equal(notice, amber);
      const [upd, ink] = await colours(p, '.news li[data-kind=update] h3', '--ink');
      assert.equal(upd, ink);
    });
  });

  test('a long feed scrolls only the list; links open by kind and a refusal is a short toast', async () => {
    const news = {
      ...NEWS,
      items: Array.from({ length: 30 }, (_, i) => item(i)),
      links: { forum: 'https://forum.example/', discord: 'https://discord.example/', home: null, rules: 'https://rules.example/' },
    };
    await withPage(script({ get_news: ok(news), open_link: [ok(null), err('링크를 열지 못했습니다.')] }), async (p) => {
      await started(p);
      await p.waitFor('.news li');
      assert.deepEqual(await p.page.$$eval('.news .links button', (bs) => bs.map((b) => b.textContent)), ['포럼', '디스코드', '서버 규칙']);
      const place = () => p.page.evaluate(() => ['.news h2', '.news .links', '.news .items'].map((s) => document.querySelector(s).getBoundingClientRect().top));
      const before = await place();
      const list = await p.page.evaluate(() => {
        const l = document.querySelector('.news .items');
        return [l.scrollHeight > l.clientHeight, getComputedStyle(l).overflowY];
      });
      assert.deepEqual(list, [true, 'auto']);
      await p.page.locator('.news .items').hover();
      await p.page.mouse.wheel(0, 2000);
      await p.until(() => document.querySelector('.news .items').scrollTop > 0, null, 'list scrolled');
      assert.deepEqual(await place(), before, 'heading, links or list moved');
      assert.equal(await p.page.evaluate(() => document.querySelector('.news').scrollTop + document.scrollingElement.scrollTop), 0);
      const links = await p.page.locator('.news .links').boundingBox();
      assert.ok(links.y + links.height <= 600, 'link row outside the window');
      await shot(p, 'news');
      await p.page.getByRole('button', { name: '디스코드' }).click();
      await p.waitCalls('open_link');
      await p.settle();
      assert.equal(await p.page.locator('.toast').count(), 0);
      await p.page.getByRole('button', { name: '서버 규칙' }).click();
      await p.waitFor('.toast');
      assert.deepEqual((await p.calls('open_link')).map((c) => c.args), [{ kind: 'discord' }, { kind: 'rules' }]);
      assert.equal(await toastAfter(p, 2599), '링크를 열지 못했습니다.');
      assert.equal(await toastAfter(p, 1), '');
    });
  });
});

describe('setup card', () => {
  const US = { path: 'C:\\Program Files\\Rockstar Games\\GTA San Andreas', source: 'rockstar', exe_size: 14383616, us_1_0: true };
  const OTHER = { path: 'D:\\Games\\GTA_SA_steam_version_with_a_very_long_folder_name\\GTA San Andreas', source: 'steam', exe_size: 15065088, us_1_0: false };

  test('one body for each search result', async () => {
    const cases = [
      { name: 'searching', cands: { hold: true }, lines: ['GTA San Andreas가 설치된 폴더를 찾고 있습니다.'], buttons: [] },
      { name: 'none', cands: ok([]), lines: ['GTA San Andreas가 설치된 폴더를 골라 주세요.gta_sa.exe가 들어 있는 폴더입니다.'], buttons: ['GTA 폴더 고르기'] },
      { name: 'failed', cands: err('검색 실패'), lines: ['GTA San Andreas가 설치된 폴더를 골라 주세요.gta_sa.exe가 들어 있는 폴더입니다.'], buttons: ['GTA 폴더 고르기'] },
      { name: 'one-other', cands: ok([OTHER]), lines: ['이 PC에서 GTA San Andreas를 찾았습니다. 맞으면 "이 폴더 사용"을 누르세요.'], buttons: ['이 폴더 사용', '다른 폴더 고르기'], cline: [['다른 버전 (1.0 US 아님), 14.4MB', '--amber']] },
      { name: 'two', cands: ok([US, OTHER]), lines: ['이 PC에서 GTA San Andreas가 들어 있는 폴더를 여러 개 찾았습니다. 쓸 폴더를 고르세요.'], buttons: [`${US.path} 1.0 US, 13.7MB`, `${OTHER.path} 다른 버전 (1.0 US 아님), 14.4MB`, '목록에 없는 폴더 고르기'], cline: [['1.0 US, 13.7MB', '--ink-faint'], ['다른 버전 (1.0 US 아님), 14.4MB', '--amber']] },
    ];
    for (const c of cases) {
      const sc = script({ get_state: ok({ ...STATE, gta_dir: null, gta_exe_ok: null, name: '' }), find_gta_candidates: c.cands });
      await withPage(sc, async (p) => {
        await p.waitCalls('find_gta_candidates');
        await p.waitFor('.setup');
        if (c.name !== 'searching') await p.until(() => !document.querySelector('.setup').textContent.includes('찾고 있습니다'), null, 'search answered');
        await p.settle();
        assert.equal(await p.text('.setup h2'), '처음 한 번만');
        assert.deepEqual(await p.page.$$eval('.setup > p', (ps) => ps.map((x) => x.textContent)), c.lines, c.name);
        assert.deepEqual(await p.page.$$eval('.setup button', (bs) => bs.map((b) => b.textContent.replace(/\s+/g, ' ').trim())), c.buttons, c.name);
        for (const [i, [text, token]] of (c.cline ?? []).entries()) {
          assert.equal(await p.page.locator('.setup .cline').nth(i).textContent(), text, c.name);
          const [got, want] = await colours(p, `.setup li:nth-child(${i + 1}) .cline, .setup div.cand .cline`, token);
          assert.equal(got, want, `${c.name} line ${i}`);
        }
        await shot(p, `setup-${c.name}`);
      });
    }
  });

  test('a found folder other than 1.0 US can be used; a dismissed dialog shows nothing', async () => {
    const sc = script({
      get_state: [ok({ ...STATE, gta_dir: null, name: '' }), ok({ ...STATE, gta_dir: null, name: '' }), ok({ ...STATE, gta_dir: null, name: '' }), ok(STATE)],
      find_gta_candidates: ok([OTHER]),
      choose_gta_dir: err('cancelled'),
      use_gta_dir: ok(null),
    });
    await withPage(sc, async (p) => {
      await p.waitFor('.setup .cand');
      await p.until(() => !document.querySelector('.setup button').disabled, null, 'idle card');
      await p.page.getByRole('button', { name: '다른 폴더 고르기' }).click();
      await p.waitCalls('get_state', 3);
      await p.until(() => !document.querySelector('.setup button').disabled, null, 'idle card');
      assert.equal(await p.page.locator('.setup .msg').count(), 0, 'cancelled was shown');
      await p.page.getByRole('button', { name: '이 폴더 사용' }).click();
      await p.waitCalls('use_gta_dir');
      assert.deepEqual((await p.calls('use_gta_dir'))[0].args, { path: OTHER.path });
      await p.waitFor('.bar');
    });
  });
});
