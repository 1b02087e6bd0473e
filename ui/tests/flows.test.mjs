// The page's flows in headless Chromium against the built page, with a
// scripted bridge and Playwright's fake clock.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { GAME_DIR, NOTHING, ok, playerState, quietStart, started, usePages } from './flow_fixture.mjs';

const DIR_A = GAME_DIR;
const DIR_B = 'D:\\GTA';

const STATE = playerState({ hd_textures: true, d3d9: 'none' });
const report = (n) => ({
  mismatches: Array.from({ length: n }, (_, i) => ({ path: `data/f${i}.dat`, category: 'gameplay', reason: 'different' })),
  errors: [],
  gameplay_mismatches: Array.from({ length: n }, (_, i) => `data/f${i}.dat`),
});
const MIN = 60000;

// A start with a folder where every background call succeeds quietly.
const script = (over = {}) => quietStart(STATE, over);
const { withPage, shot } = usePages('flow');

describe('start sequence', () => {
  test('with a folder: events, crash check, news, state, then the update check and the folder\'s checks', async () => {
    await withPage(script(), async (p) => {
      await started(p);
      await p.waitCalls('foreign_scan', 2);
      const listens = await p.page.evaluate(() => window.__bridge.listens);
      assert.deepEqual(listens, ['launch://laa', 'launch://waiting', 'install://progress', 'relocate://progress',
        'updater://error', 'updater://installed', 'gamecheck://result'].map((e) => ['listen', e]));
      const names = await p.names();
      assert.deepEqual(names.slice(0, 3), ['crash_check', 'get_news', 'get_state']);
      const at = (n, k = 0) => names.reduce((acc, x, i) => (x === n ? [...acc, i] : acc), [])[k];
      assert.ok(at('check_update') > at('get_state', 0) && at('check_update') < at('get_state', 1), names.join());
      assert.ok(at('check_game_files') > at('get_state', 0), names.join());
      assert.equal(await p.count('check_update'), 1);
      assert.equal(await p.count('check_game_files'), 1);
      assert.equal(await p.count('get_state'), 2);
      assert.deepEqual((await p.calls('check_update'))[0].args, { full: false });
      assert.equal(await p.page.locator('.msg').count(), 0);
      assert.equal(await p.text('.go-label'), '게임 시작');
      // Timers: the server poll every 15 s replaces the state's server record.
      await p.answer('server_status', ok({ online: false, hostname: '', rtt_ms: 0 }));
      await p.page.clock.runFor(15000);
      await p.waitFor('.status[data-state=off]');
      assert.equal(await p.text('.status span'), '서버 꺼짐');
      assert.equal(await p.count('server_status'), 1);
    });
  });

  test('without a folder: the setup card and one candidate search, nothing of a folder', async () => {
    const cand = { path: 'C:\\Program Files\\Rockstar Games\\GTA San Andreas', source: 'rockstar', exe_size: 14383616, us_1_0: true };
    await withPage(script({ get_state: ok({ ...STATE, gta_dir: null, name: '' }), find_gta_candidates: ok([cand]) }), async (p) => {
      await started(p, '.setup .cand');
      assert.equal(await p.text('.setup .cline'), '1.0 US, 13.7MB');
      await p.page.clock.runFor(3 * 15000);
      await p.waitCalls('server_status', 3);
      await p.settle();
      assert.equal(await p.count('find_gta_candidates'), 1);
      for (const n of ['check_update', 'check_game_files']) assert.equal(await p.count(n), 0, n);
      assert.equal(await p.page.locator('.bar').count(), 0);
    });
  });

  test('offline: the update check\'s text is the error message; the file check and the scan still run', async () => {
    const offline = '업데이트 서버에 연결하지 못했습니다. 인터넷 연결을 확인하세요.';
    await withPage(script({ check_update: { err: offline } }), async (p) => {
      await started(p, '.msg.err');
      assert.equal(await p.text('.msg.err'), offline);
      await p.waitCalls('check_game_files');
      await p.waitCalls('foreign_scan');
      assert.equal(await p.count('get_state'), 2);
      // Without the manifest nothing says the files are current.
      assert.deepEqual([await p.text('.go-label'), await p.text('.go-sub')], ['게임 시작', '파일을 확인하지 못했습니다']);
      await p.answer('check_update', ok(NOTHING));
      await p.answer('check_launcher_update', ok('이미 최신 접속기입니다.'));
      await p.page.getByRole('button', { name: '새 버전 확인' }).click();
      await p.until(() => document.querySelector('.go-sub').textContent === '모든 파일 최신', null, 'files current again');
      // A periodic check that cannot reach the server takes the claim back.
      await p.answer('check_update', { err: offline });
      await p.page.clock.runFor(30 * MIN);
      await p.until(() => document.querySelector('.go-sub').textContent === '파일을 확인하지 못했습니다', null, 'files unknown again');
    });
  });

  test('offline, then a launch: the game shows as started, the notice beside it, and the button says what the launch found of the files', async () => {
    const offline = '업데이트 서버에 연결하지 못했습니다. 인터넷 연결을 확인하세요.';
    const notice = '업데이트 서버에 연결할 수 없어 지금 있는 파일로 실행합니다.';
    const launch = [ok({ audio_missing: false, warning: null }), ok({ audio_missing: false, warning: notice })];
    await withPage(script({ check_update: { err: offline }, launch }), async (p) => {
      await started(p, '.msg.err');
      const sub = () => document.querySelector('.go-sub').textContent;
      assert.equal(await p.text('.go-sub'), '파일을 확인하지 못했습니다');
      // The server answers again: the launch fetched the manifest and checked the files.
      await p.page.locator('.go').click();
      await p.waitCalls('launch');
      await p.waitFor('.msg:not(.err)');
      assert.equal(await p.text('.msg'), '게임을 시작했습니다.');
      await p.page.clock.runFor(5000);
      await p.until(() => !document.querySelector('.go').disabled, null, 'ready');
      assert.equal(await p.page.evaluate(sub), '모든 파일 최신');
      // Gone again: the launch ran on the files there were.
      await p.page.locator('.go').click();
      await p.waitCalls('launch', 2);
      await p.until((t) => document.querySelector('.msg.note')?.textContent === t, notice, 'offline notice');
      assert.deepEqual(await p.page.locator('.msg').allTextContents(), ['게임을 시작했습니다.', notice]);
      assert.equal(await p.page.locator('.msg.err').count(), 0);
      await shot(p, 'started-offline');
      await p.page.clock.runFor(5000);
      await p.until(() => !document.querySelector('.go').disabled, null, 'ready again');
      assert.equal(await p.page.evaluate(sub), '파일을 확인하지 못했습니다');
      assert.deepEqual(await p.page.locator('.msg').allTextContents(), ['게임을 시작했습니다.', notice]);
      // The next action starts with neither line.
      await p.answer('launch', { hold: true });
      await p.page.locator('.go').click();
      await p.waitHeld('launch');
      await p.waitFor('.msg', true);
    });
  });

  test('a first state that fails twice leaves the loading line and nothing retries', async () => {
    await withPage(script({ get_state: { err: 'x' } }), async (p) => {
      await p.waitCalls('get_state', 2);
      await p.page.clock.runFor(31 * MIN);
      await p.settle();
      assert.equal(await p.count('get_state'), 2);
      assert.equal(await p.count('server_status'), 0);
      assert.equal(await p.text('.stage .dim'), '불러오는 중…');
      assert.equal(await p.page.locator('.msg').count(), 0);
    });
  });
});

describe('action wrapper and folder changes', () => {
  test('two folder changes: only the newest check may store its result, error or end', async () => {
    const sc = script({
      get_state: [ok(STATE), ok(STATE), ok({ ...STATE, gta_dir: DIR_B })],
      check_game_files: { hold: true },
      choose_gta_dir: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.waitHeld('check_game_files');
      await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
      await p.page.getByRole('button', { name: /폴더 바꾸기/ }).click();
      await p.waitCalls('check_game_files', 2);
      // The older check fails late: no error, still checking.
      await p.release('check_game_files', { err: '읽지 못했습니다' });
      await p.settle();
      assert.deepEqual(await p.page.locator('.game-files p').allTextContents(), ['게임 파일을 확인하고 있습니다.']);
      await p.release('check_game_files', ok({ gta_dir: DIR_B, report: report(2) }));
      await p.waitFor('.game-files .warn');
      assert.equal(await p.text('.game-files .warn'), '게임 파일 2개가 순정과 다릅니다.');
      // A launch's report for the previous folder is dropped.
      await p.emit('gamecheck://result', { gta_dir: DIR_A, report: report(5) });
      await p.settle();
      assert.equal(await p.text('.game-files .warn'), '게임 파일 2개가 순정과 다릅니다.');
      assert.equal(await p.page.locator('.game-files > p').count(), 1);
      assert.equal(await p.text('.msg'), '이미 최신입니다.');
    });
  });

  test('an older check answering last with the current folder is still dropped', async () => {
    const sc = script({
      get_state: [ok(STATE), ok(STATE), ok({ ...STATE, gta_dir: DIR_B })],
      check_game_files: { hold: true },
      choose_gta_dir: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.waitHeld('check_game_files');
      await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
      await p.page.getByRole('button', { name: /폴더 바꾸기/ }).click();
      await p.waitCalls('check_game_files', 2);
      await p.until(() => window.__bridge.held.length === 2, null, 'two held checks');
      // Release the newer one first (held[1]), then the older one.
      await p.page.evaluate((r) => window.__bridge.held.pop().resolve(r), ok({ gta_dir: DIR_B, report: report(2) }));
      await p.waitFor('.game-files .warn');
      await p.release('check_game_files', ok({ gta_dir: DIR_B, report: report(5) }));
      await p.settle();
      assert.equal(await p.text('.game-files .warn'), '게임 파일 2개가 순정과 다릅니다.');
    });
  });

  test('a launch\'s report overtakes a running check', async () => {
    await withPage(script({ check_game_files: { hold: true } }), async (p) => {
      await started(p);
      await p.waitHeld('check_game_files');
      await p.emit('gamecheck://result', { gta_dir: DIR_A, report: report(3) });
      await p.waitFor('.game-files .warn');
      assert.deepEqual(await p.page.locator('.game-files > p').allTextContents(), ['게임 파일 3개가 순정과 다릅니다.']);
      await p.release('check_game_files', ok({ gta_dir: DIR_A, report: report(1) }));
      await p.settle();
      assert.deepEqual(await p.page.locator('.game-files > p').allTextContents(), ['게임 파일 3개가 순정과 다릅니다.']);
    });
  });

  test('"cancelled" is never shown; every action ends with a fresh state', async () => {
    const sc = script({ choose_gta_dir: [{ err: 'cancelled' }, { err: 'gta_sa.exe 가 없는 폴더입니다.' }, ok(null)] });
    await withPage(sc, async (p) => {
      await started(p);
      const choose = async () => {
        await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
        await p.page.getByRole('button', { name: /폴더 바꾸기/ }).click();
      };
      await choose();
      await p.waitCalls('get_state', 3);
      await p.settle();
      assert.equal(await p.page.locator('.msg').count(), 0);
      assert.equal(await p.count('check_update'), 1, 'no update flow after a dismissed dialog');
      assert.equal(await p.page.locator('.go').isDisabled(), false);

      await choose();
      await p.waitCalls('get_state', 4);
      await p.waitFor('.msg.err');
      assert.equal(await p.text('.msg.err'), 'gta_sa.exe 가 없는 폴더입니다.');

      // The closing refresh fails: its text is the message and the state stays.
      await p.answer('get_state', { err: '상태를 읽지 못했습니다' });
      await choose();
      await p.waitCalls('get_state', 6);
      await p.until(() => document.querySelector('.msg.err')?.textContent === '상태를 읽지 못했습니다', null, 'refresh error');
      assert.equal(await p.text('.go-label'), '게임 시작');
    });
  });
});

describe('launch flow', () => {
  const press = (p) => p.page.locator('.go').click();

  test('no sound device: the card, then "그래도 실행" sends ignoreAudio true', async () => {
    const sc = script({ launch: [ok({ audio_missing: true, warning: null }), ok({ audio_missing: false, warning: null })] });
    await withPage(sc, async (p) => {
      await started(p);
      await press(p);
      await p.waitFor('.card.audio');
      assert.equal(await p.text('.card.audio b'), '소리 장치를 찾지 못했습니다');
      await shot(p, 'audio');
      assert.equal(await p.page.locator('.msg').count(), 0);
      assert.equal(await p.text('.go-label'), '게임 시작');
      await p.page.getByRole('button', { name: '그래도 실행' }).click();
      await p.waitCalls('launch', 2);
      await p.waitFor('.card.audio', true);
      assert.deepEqual((await p.calls('launch')).map((c) => c.args), [{ ignoreAudio: false }, { ignoreAudio: true }]);
      assert.equal(await p.text('.msg'), '게임을 시작했습니다.');
      assert.equal(await p.page.locator('.msg.err').count(), 0);
      // The button keeps its starting look 5 s beyond the call.
      assert.equal(await p.text('.go-label'), '게임을 켜는 중');
      await p.page.clock.runFor(5000);
      await p.until(() => document.querySelector('.go-label').textContent === '게임 시작', null, 'ready again');
    });
  });

  test('set_name goes before launch only for a changed valid name', async () => {
    const cases = [['Tommy_Vercetti', false], ['ab', false], ['김철수', false], ['Carl_Johnson', true]];
    await withPage(script({ launch: ok({ audio_missing: false, warning: '큰 주소 경고' }), set_name: ok(null) }), async (p) => {
      await started(p);
      let launches = 0;
      for (const [name, sent] of cases) {
        // Typed but not committed: no change event reaches the bar.
        await p.page.evaluate((v) => {
          const el = document.querySelector('#name');
          el.value = v;
          el.dispatchEvent(new Event('input', { bubbles: true }));
        }, name);
        const before = (await p.names()).length;
        await press(p);
        launches += 1;
        await p.waitCalls('launch', launches);
        const names = (await p.names()).slice(before);
        assert.deepEqual(names.slice(0, sent ? 2 : 1), sent ? ['set_name', 'launch'] : ['launch'], `${name}: ${names}`);
        if (sent) assert.deepEqual((await p.calls('set_name')).at(-1).args, { name });
        await p.waitFor('.msg.note');
        assert.deepEqual(await p.page.locator('.msg').allTextContents(), ['게임을 시작했습니다.', '큰 주소 경고']);
        await p.page.clock.runFor(5000);
        await p.until(() => !document.querySelector('.go').disabled, null, 'ready');
      }
      assert.equal(await p.count('set_name'), 1);
    });
  });

  test('a rejected set_name stops the launch', async () => {
    await withPage(script({ set_name: { err: '이름을 저장하지 못했습니다' }, launch: ok({ audio_missing: false, warning: null }) }), async (p) => {
      await started(p);
      await p.page.evaluate(() => {
        const el = document.querySelector('#name');
        el.value = 'Carl_Johnson';
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
      await press(p);
      await p.waitFor('.msg.err');
      assert.equal(await p.text('.msg.err'), '이름을 저장하지 못했습니다');
      assert.equal(await p.count('launch'), 0);
    });
  });

  test('waiting: no card at 19 s, the exact text at 20 s; "그만두기" works while the launch runs', async () => {
    await withPage(script({ launch: { hold: true }, stop_wait: ok(null) }), async (p) => {
      await started(p);
      await press(p);
      await p.waitHeld('launch');
      await p.emit('launch://waiting', 19);
      await p.settle();
      assert.equal(await p.page.locator('.card.waiting').count(), 0);
      await p.emit('launch://waiting', 20);
      await p.waitFor('.card.waiting');
      assert.equal(await p.text('.card.waiting p'), '게임을 불러오는 중입니다 (20초). 느린 PC 에서는 몇 분 걸릴 수 있습니다.');
      await shot(p, 'waiting');
      // The launch's own download turns the button into the download state.
      await p.emit('install://progress', { file: 'a', done: 5, total: 10, all_done: 5, all_total: 10, files_done: 0, files_total: 1 });
      await p.until(() => document.querySelector('.go-label').textContent === '받는 중…', null, 'downloading');
      assert.equal(await p.text('.go-sub'), '50%');
      const before = (await p.names()).length;
      await p.page.getByRole('button', { name: '계속 기다리기' }).click();
      await p.settle();
      assert.equal((await p.names()).length, before);
      assert.equal(await p.page.locator('.card.waiting').count(), 1);
      await p.page.getByRole('button', { name: '그만두기' }).click();
      await p.waitCalls('stop_wait');
      assert.deepEqual((await p.calls('stop_wait'))[0].args, {});
      // The launch ends with the pipeline's own text; the card goes.
      await p.release('launch', { err: '게임 창을 기다리다 그만두었습니다.' });
      await p.waitFor('.msg.err');
      assert.equal(await p.text('.msg.err'), '게임 창을 기다리다 그만두었습니다.');
      assert.equal(await p.page.locator('.card.waiting').count(), 0);
      assert.equal(await p.text('.go-label'), '게임 시작');
    });
  });

  test('error texts bring the compatibility and DirectX cards; the large-address card follows its event', async () => {
    const both = '호환성 설정 때문에 d3dx9_25.dll 을 읽지 못했습니다';
    const sc = script({ launch: [{ err: both }, ok({ audio_missing: false, warning: null })], clear_compat: ok(null) });
    await withPage(sc, async (p) => {
      await started(p);
      await press(p);
      await p.waitFor('.card.compat');
      assert.equal(await p.page.locator('.card.directx').count(), 1);
      await p.emit('launch://laa', '큰 주소 패치를 하지 못했습니다');
      await p.waitFor('.card.laa');
      await shot(p, 'compat-directx-laa');
      await p.page.getByRole('button', { name: '호환성 설정 끄고 실행' }).click();
      await p.waitCalls('launch', 2);
      const names = await p.names();
      assert.equal(names[names.lastIndexOf('launch') - 1], 'clear_compat');
      await p.waitFor('.card.compat', true);
      assert.equal(await p.page.locator('.card.directx').count(), 0);
      await p.emit('launch://laa', null);
      await p.waitFor('.card.laa', true);
    });
  });

  test('after-launch polling: 181 polls a minute apart, restarted by the next launch', async () => {
    await withPage(script({ launch: ok({ audio_missing: false, warning: null }) }), async (p) => {
      await started(p);
      const base = await p.count('crash_check');
      await press(p);
      await p.waitCalls('launch');
      await p.page.clock.runFor(5000);
      await p.until(() => !document.querySelector('.go').disabled, null, 'ready');
      await p.page.clock.runFor(100 * MIN);
      await p.waitCalls('crash_check', base + 100);
      await press(p);
      await p.waitCalls('launch', 2);
      await p.page.clock.runFor(200 * MIN);
      await p.waitCalls('crash_check', base + 100 + 181);
      await p.settle();
      assert.equal(await p.count('crash_check'), base + 100 + 181);
    });
  });
});

describe('foreign mods', () => {
  test('a closed list stays hidden for the same paths; a failed move is a 5 s toast', async () => {
    const one = [{ path: 'd3d9.dll', kind: 'proxy', blocked: false }];
    const two = [...one, { path: 'cleo.asi', kind: 'asi', blocked: true }];
    const sc = script({
      foreign_scan: [ok(one), ok(one), ok(two)],
      foreign_move: { err: '파일을 옮기지 못했습니다' },
      check_update: { err: '오프라인' },
      choose_gta_dir: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p, '.foreign');
      await p.page.getByRole('button', { name: '다른 폴더로 옮기기' }).click();
      await p.waitFor('.toast');
      assert.equal(await p.text('.toast'), '파일을 옮기지 못했습니다');
      assert.deepEqual((await p.calls('foreign_move'))[0].args, { paths: ['d3d9.dll'] });
      assert.equal(await p.text('.msg.err'), '오프라인', 'the message line is left alone');
      await p.page.clock.runFor(5000);
      await p.waitFor('.toast', true);
      await p.page.locator('.foreign button.quiet').click();
      await p.waitFor('.foreign', true);
      // A rescan with the same paths keeps it closed; one path more opens it again.
      const change = async (dir, scans) => {
        await p.answer('get_state', ok({ ...STATE, gta_dir: dir }));
        await p.page.getByRole('button', { name: '설정과 문제 해결' }).click();
        await p.page.getByRole('button', { name: /폴더 바꾸기/ }).click();
        await p.waitCalls('foreign_scan', scans);
        await p.settle();
      };
      await change(DIR_B, 2);
      assert.equal(await p.page.locator('.foreign').count(), 0);
      await change(DIR_A, 3);
      await p.waitFor('.foreign');
      assert.equal(await p.text('.foreign .warn'), '게임 폴더에 RU:VO 와 충돌할 수 있는 다른 파일 2개가 있습니다. 게임 시작은 막지 않습니다.');
    });
  });
});

describe('name field and server poll', () => {
  // The press blurs the field, whose change saves the name (held here, as a slow disk would);
  // the click that follows must still act, once, after the save.
  test('the first press on the main button right after typing a name acts once the name is saved', async () => {
    const cases = [
      ['ready', STATE, 'launch'],
      ['update pending', { ...STATE, needs_update: true }, 'apply_update'],
    ];
    for (const [what, state, then] of cases) {
      const sc = script({
        get_state: [ok(state), ok(state), ok({ ...state, name: 'Carl_Johnson' })],
        set_name: { hold: true },
        launch: ok({ audio_missing: false, warning: null }),
        check_update: [ok(NOTHING), ok({ downloads: 1, bytes: 10, removes: 0 })],
        apply_update: ok(null),
      });
      await withPage(sc, async (p) => {
        await started(p);
        await p.page.locator('#name').fill('Carl_Johnson');
        await p.page.locator('.go').click();
        await p.waitHeld('set_name');
        assert.equal(await p.count(then), 0, `${what}: ${then} before the name was saved`);
        await p.release('set_name', ok(null));
        await p.waitCalls(then);
        const names = await p.names();
        assert.ok(names.indexOf('set_name') < names.indexOf(then), `${what}: ${names}`);
        assert.deepEqual((await p.calls('set_name')).map((c) => c.args), [{ name: 'Carl_Johnson' }], what);
        await p.settle();
        assert.equal(await p.count(then), 1, what);
      });
    }
  });

  test('a poll keeps what the player is typing; a changed saved name replaces it', async () => {
    const sc = script({ get_state: ok(STATE), server_status: ok({ online: true, hostname: 'RU:VO', rtt_ms: 51 }) });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('#name').fill('Carl_Joh');
      await p.page.clock.runFor(15000);
      await p.waitCalls('server_status');
      await p.until(() => document.querySelector('.facts dd:nth-of-type(1)') && [...document.querySelectorAll('.facts dd')][1].textContent === '51ms', null, 'new latency');
      assert.equal(await p.page.locator('#name').inputValue(), 'Carl_Joh');
      await p.answer('get_state', ok({ ...STATE, name: 'Big_Smoke' }));
      await p.page.getByRole('button', { name: '새 버전 확인' }).click();
      await p.until(() => document.querySelector('#name').value === 'Big_Smoke', null, 'saved name in the field');
    });
  });

  test('a hidden page is not polled', async () => {
    await withPage(script(), async (p) => {
      await started(p);
      await p.page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.__hide === true }));
      await p.page.evaluate(() => (window.__hide = true));
      await p.page.clock.runFor(60000);
      await p.settle();
      assert.equal(await p.count('server_status'), 0);
      await p.page.evaluate(() => (window.__hide = false));
      await p.page.clock.runFor(15000);
      await p.waitCalls('server_status', 1);
    });
  });
});

describe('crash prompt, cards and periodic checks', () => {
  test('crashes are offered in turn; declining never stores "always"', async () => {
    const crash = (ts) => ok({ ts, address: '0x0058' });
    const sc = script({
      crash_check: [crash('t1|a|1'), crash('t2|a|2'), crash('t3|a|3'), ok(null)],
      crash_answer: [{ err: '보내지 못했습니다' }, ok(null)],
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.waitFor('.card.crash');
      assert.equal(await p.text('.card.crash p'), '지난번 게임이 비정상 종료됐습니다. 원인 찾기를 위해 오류 기록을 보낼까요?');
      await shot(p, 'crash');
      await p.page.getByRole('button', { name: '보내기', exact: true }).click();
      await p.waitCalls('crash_answer', 1);
      await p.waitCalls('crash_check', 2);
      await p.waitFor('.card.crash');
      await p.page.getByRole('checkbox', { name: '항상 보내기' }).check();
      await p.page.getByRole('button', { name: '보내지 않기' }).click();
      await p.waitCalls('crash_check', 3);
      await p.waitFor('.card.crash');
      assert.ok(await p.page.getByRole('checkbox', { name: '항상 보내기' }).isChecked());
      await p.page.getByRole('button', { name: '보내기', exact: true }).click();
      await p.waitCalls('crash_check', 4);
      await p.waitFor('.card.crash', true);
      assert.deepEqual((await p.calls('crash_answer')).map((c) => c.args), [
        { ts: 't1|a|1', send: true, always: false },
        { ts: 't2|a|2', send: false, always: false },
        { ts: 't3|a|3', send: true, always: true },
      ]);
    });
  });

  test('focus: no check at 9 minutes, a check at 11, then none for another 10 minutes', async () => {
    await withPage(script(), async (p) => {
      await started(p);
      await p.waitCalls('check_game_files');
      const focus = () => p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      const counts = async () => [await p.count('check_update'), await p.count('check_game_files')];
      assert.deepEqual(await counts(), [1, 1]);
      await p.page.clock.runFor(9 * MIN);
      await focus();
      await p.settle();
      assert.deepEqual(await counts(), [1, 1]);
      await p.page.clock.runFor(2 * MIN);
      await focus();
      await p.waitCalls('check_update', 2);
      await p.waitCalls('check_game_files', 2);
      await p.page.clock.runFor(9 * MIN);
      await focus();
      await p.settle();
      assert.deepEqual(await counts(), [2, 2]);
      await p.page.clock.runFor(2 * MIN);
      await focus();
      await p.waitCalls('check_update', 3);
      // The 30-minute check runs on its own timer.
      await p.page.clock.runFor(8 * MIN);
      await p.waitCalls('check_update', 4);
      assert.deepEqual((await p.calls('check_update')).map((c) => c.args.full), [false, false, false, false]);
    });
  });

  test('the header\'s version check joins the launcher text and the game-file summary', async () => {
    const sc = script({
      check_launcher_update: ok('이미 최신 접속기입니다.'),
      check_update: [ok(NOTHING), ok({ downloads: 0, bytes: 307200, removes: 3 }), { err: 'x' }],
    });
    await withPage(sc, async (p) => {
      await started(p);
      const check = p.page.getByRole('button', { name: '새 버전 확인' });
      await check.click();
      await p.waitFor('.tools .fmsg');
      assert.equal(await p.text('.tools .fmsg'), '이미 최신 접속기입니다. 게임 파일 업데이트 3개 (1MB)가 있습니다.');
      await check.click();
      await p.waitCalls('check_launcher_update', 2);
      await p.until(() => document.querySelector('.tools .fmsg')?.textContent === '이미 최신 접속기입니다.', null, 'launcher text alone');
    });
  });

  test('status cards follow the state; back-end texts are drawn as text', async () => {
    const state = {
      ...STATE, safe_level: 1, cef_hint: true, launcher_outdated: true, security_block: true, onedrive: true,
      virtualstore: '가상 저장소에 파일 3개가 있습니다.', notices: ['<b>공지</b> 하나', '둘'], perf_reverted: true,
    };
    const sc = script({ get_state: [ok(state), ok(state), ok(STATE)], dismiss_perf_notice: ok(null) });
    await withPage(sc, async (p) => {
      await started(p, '.card.perf');
      await p.emit('updater://error', '<i>업데이트 파일이 손상되었습니다</i>');
      await p.emit('updater://installed', { version: '0.1.33', text: '새 접속기를 설치했습니다. <b>다시</b> 시작해 주세요.' });
      await p.waitFor('.card.installed');
      const cards = await p.page.locator('.stage > .card').evaluateAll((els) => els.map((e) => e.classList[1] === 'alert' ? e.classList[2] : e.classList[1]));
      assert.deepEqual(cards, ['safe', 'cef', 'outdated', 'security', 'onedrive', 'virtualstore', 'notice', 'notice', 'perf', 'updater', 'installed']);
      assert.equal(await p.text('.card.installed'), '새 접속기를 설치했습니다. <b>다시</b> 시작해 주세요.');
      assert.equal(await p.text('.card.cef'), '화면 구성 요소를 시작하다 게임이 꺼졌습니다. 설정의 "캐시 비우기" 를 눌러 본 뒤 다시 실행해 보세요.');
      assert.equal(await p.text('.card.notice'), '<b>공지</b> 하나');
      assert.equal(await p.page.locator('.card.notice b, .card.updater i, .card.installed b').count(), 0);
      assert.equal(await p.text('.card.updater'), '<i>업데이트 파일이 손상되었습니다</i>');
      assert.equal(await p.page.locator('.card.virtualstore button').count(), 2);
      await shot(p, 'cards');
      await p.page.locator('.card.safe .link').click();
      assert.equal(await p.page.locator('#drawer').getAttribute('data-open'), 'true');
      await p.page.keyboard.press('Escape');
      await p.page.getByRole('button', { name: '확인', exact: true }).click();
      await p.waitCalls('get_state', 3);
      await p.waitFor('.card.perf', true);
      // The two event cards stay: no state clears them.
      assert.equal(await p.page.locator('.stage > .card').count(), 2);
      const names = await p.names();
      assert.equal(names[names.length - 2], 'dismiss_perf_notice');
    });
  });
});

describe('virtual store and folder move', () => {
  test('the clean-up\'s text is the message; a move shows its progress, then updates and reports', async () => {
    const vs = { ...STATE, virtualstore: '가상 저장소에 파일 3개가 있습니다.' };
    const moving = { ...STATE, relocate: '게임 폴더가 Program Files 안에 있습니다.' };
    const sc = script({
      get_state: [ok(vs), ok(vs), ok(moving)],
      fix_virtualstore: ok('파일 3개를 정리했습니다.'),
      relocate_gta: { hold: true },
    });
    await withPage(sc, async (p) => {
      await started(p, '.card.virtualstore');
      await p.page.getByRole('button', { name: '가상 저장소 정리' }).click();
      await p.waitFor('.msg');
      assert.equal(await p.text('.msg'), '파일 3개를 정리했습니다.');
      await p.waitFor('.card.relocate');
      const move = p.page.getByRole('button', { name: 'C:\\Games\\GTA San Andreas 로 옮기기' });
      await move.click();
      await p.waitHeld('relocate_gta');
      await p.waitFor('.card.relocate .label');
      assert.equal(await p.text('.card.relocate .label'), '옮기는 중...');
      await p.emit('relocate://progress', { done: 1288490189, total: 3060164198 });
      await p.until(() => document.querySelector('.card.relocate .label').textContent.includes('%'), null, 'progress');
      assert.equal(await p.text('.card.relocate .label'), '옮기는 중 42% (1.20 GB / 2.85 GB)');
      await p.release('relocate_gta', ok('C:\\Games\\GTA San Andreas 로 옮겼습니다.'));
      await p.waitCalls('check_update', 2);
      await p.until(() => document.querySelector('.msg')?.textContent.endsWith('옮겼습니다.') && !document.querySelector('.go').disabled, null, 'move reported');
      assert.equal(await p.page.locator('.msg.err').count(), 0);
      // Progress after the move is ignored.
      await p.emit('relocate://progress', { done: 1, total: 2 });
      await p.settle();
      assert.equal(await p.page.locator('.card.relocate .label').count(), 0);
    });
  });
});

describe('update flow', () => {
  test('while a download runs neither the 30-minute check nor the version check touches the game files', async () => {
    const pending = { ...STATE, needs_update: true };
    const sc = script({
      get_state: ok(pending),
      check_update: ok({ downloads: 1, bytes: 10, removes: 0 }),
      apply_update: { hold: true },
      check_launcher_update: ok('이미 최신 접속기입니다.'),
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('.go').click();
      await p.waitHeld('apply_update');
      const counts = async () => [await p.count('check_update'), await p.count('check_game_files')];
      const before = await counts();
      await p.page.clock.runFor(30 * MIN);
      await p.page.getByRole('button', { name: '새 버전 확인' }).click();
      await p.waitFor('.tools .fmsg');
      assert.equal(await p.text('.tools .fmsg'), '이미 최신 접속기입니다.');
      await p.page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await p.settle();
      assert.deepEqual(await counts(), before);
      await p.release('apply_update', ok(null));
      await p.waitFor('.msg');
      assert.equal(await p.text('.msg'), '업데이트를 마쳤습니다.');
    });
  });

  test('nothing to update: a plain message and no start even with autostart', async () => {
    const pending = { ...STATE, needs_update: true, autostart: true };
    await withPage(script({ get_state: [ok(pending), ok(pending), ok({ ...STATE, autostart: true })] }), async (p) => {
      await started(p);
      await p.page.locator('.go').click();
      await p.waitCalls('get_state', 3);
      await p.waitFor('.msg');
      assert.equal(await p.text('.msg'), '이미 최신입니다.');
      assert.equal(await p.page.locator('.msg.err').count(), 0);
      await p.settle();
      assert.equal(await p.count('apply_update'), 0);
      assert.equal(await p.count('launch'), 0);
    });
  });

  test('autostart with an invalid name: the update finishes, the line says why and the name field has the focus', async () => {
    const pending = { ...STATE, name: '', needs_update: true, autostart: true };
    const sc = script({
      get_state: [ok(pending), ok(pending), ok({ ...STATE, name: '', autostart: true })],
      check_update: ok({ downloads: 1, bytes: 10, removes: 0 }),
      apply_update: ok(null),
    });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('.go').click();
      await p.waitCalls('apply_update');
      await p.waitFor('.msg.err');
      assert.equal(await p.text('.msg.err'), '업데이트를 마쳤습니다. SA-MP 이름이 올바르지 않아 게임을 시작하지 않았습니다. 이름을 고친 뒤 게임 시작을 누르세요.');
      await p.until(() => document.activeElement?.id === 'name', null, 'focus in the name field');
      assert.equal(await p.text('.name-block .hint.err'), '영문, 숫자, _ 로 3~24자만 쓸 수 있습니다');
      await p.settle();
      assert.equal(await p.count('launch'), 0);
    });
  });

  test('a failed download leaves the button and starts nothing', async () => {
    const pending = { ...STATE, needs_update: true, autostart: true };
    const sc = script({ get_state: ok(pending), check_update: ok({ downloads: 0, bytes: 0, removes: 2 }), apply_update: { err: '디스크 공간이 부족합니다.' } });
    await withPage(sc, async (p) => {
      await started(p);
      await p.page.locator('.go').click();
      await p.waitFor('.msg.err');
      assert.equal(await p.text('.msg.err'), '디스크 공간이 부족합니다.');
      assert.equal(await p.count('apply_update'), 1);
      assert.equal(await p.count('launch'), 0);
      assert.equal(await p.text('.go-label'), '업데이트');
    });
  });

  test('without DirectX the button installs it and shows the answer in a toast for 5 s', async () => {
    const sc = script({ get_state: ok({ ...STATE, directx_ok: false }), install_directx: ok('DirectX 설치를 마쳤습니다.') });
    await withPage(sc, async (p) => {
      await started(p);
      assert.equal(await p.text('.go-label'), 'DirectX 설치');
      await p.page.locator('.go').click();
      await p.waitFor('.toast');
      assert.equal(await p.text('.toast'), 'DirectX 설치를 마쳤습니다.');
      await p.page.clock.runFor(4900);
      assert.equal(await p.page.locator('.toast').count(), 1);
      await p.page.clock.runFor(200);
      await p.waitFor('.toast', true);
      assert.equal(await p.count('launch'), 0);
    });
  });

  test('a pending update downloads with progress, then autostart launches the game', async () => {
    const pending = { ...STATE, needs_update: true, autostart: true };
    const sc = script({
      get_state: [ok(pending), ok(pending), ok({ ...STATE, autostart: true })],
      check_update: [ok({ downloads: 4, bytes: 4 * 1048576, removes: 0 }), ok({ downloads: 4, bytes: 4 * 1048576, removes: 0 })],
      apply_update: { hold: true },
      launch: ok({ audio_missing: false, warning: null }),
    });
    await withPage(sc, async (p) => {
      await started(p);
      assert.equal(await p.text('.go-label'), '업데이트');
      assert.equal(await p.text('.go-sub'), '파일 4개, 4.0 MB');
      await p.page.locator('.go').click();
      await p.waitHeld('apply_update');
      await p.emit('install://progress', { file: 'a', done: 1, total: 2, all_done: 1048576, all_total: 4 * 1048576, files_done: 1, files_total: 4 });
      await p.until(() => document.querySelector('.go-sub').textContent === '25%', null, '25%');
      assert.equal(await p.text('.go-label'), '받는 중…');
      assert.deepEqual(await p.page.locator('.reel b').allTextContents(), ['3개', '1.0 MB / 4.0 MB', '—', '—']);
      // A second payload a second later gives the speed and the time left.
      await p.page.clock.runFor(1000);
      await p.emit('install://progress', { file: 'b', done: 1, total: 2, all_done: 2 * 1048576, all_total: 4 * 1048576, files_done: 2, files_total: 4 });
      await p.until(() => document.querySelectorAll('.reel b')[2].textContent !== '—', null, 'speed');
      assert.deepEqual(await p.page.locator('.reel b').allTextContents(), ['2개', '2.0 MB / 4.0 MB', '1.0 MB/s', '2초']);
      assert.equal(await p.text('.go-sub'), '50%');
      await shot(p, 'download');
      await p.release('apply_update', ok(null));
      await p.waitCalls('launch');
      await p.waitFor('.msg');
      assert.equal(await p.text('.msg'), '게임을 시작했습니다.');
    });
  });
});
