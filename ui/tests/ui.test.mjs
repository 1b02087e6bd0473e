// The shared display helpers, against the worked examples they must match.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import * as ui from '../src/lib/ui.js';

test('sizes, speeds and remaining times', () => {
  const cases = [
    [ui.format_size, 1023, '1023 B'], [ui.format_size, 1024, '1 KB'], [ui.format_size, 1048576, '1.0 MB'],
    [ui.format_size, 1073741824, '1.00 GB'], [ui.format_size, 1288490189, '1.20 GB'],
    [ui.format_speed, 0, '—'], [ui.format_speed, 2048.4, '2 KB/s'],
    [ui.format_eta, null, '—'], [ui.format_eta, Infinity, '—'], [ui.format_eta, 59.2, '1분 0초'],
    [ui.format_eta, 0.4, '1초'], [ui.format_eta, 125, '2분 5초'],
  ];
  for (const [fn, arg, want] of cases) assert.equal(fn(arg), want, `${fn.name}(${arg})`);
});

test('the SA-MP name rule', () => {
  for (const ok of ['Tommy_Vercetti', 'abc', '[RU]Kim.$@=()', 'a'.repeat(24)]) assert.ok(ui.is_valid_name(ok), ok);
  for (const bad of ['', 'ab', 'a'.repeat(25), 'Tommy Vercetti', '김철수', 'a-b-c', 'name!', null]) {
    assert.equal(ui.is_valid_name(bad), false, String(bad));
  }
});

test('status words of the bar, header and drawer', () => {
  const on = { online: true, rtt_ms: 38 };
  const off = { online: false, rtt_ms: 0 };
  assert.equal(ui.latency_text(on), '38ms');
  assert.equal(ui.latency_text(off), '—');
  assert.equal(ui.server_word(on, false), '열림');
  assert.equal(ui.server_word(off, false), '닫힘');
  assert.equal(ui.server_word(on, true), '점검 중');
  assert.deepEqual(ui.exe_fact(undefined), { text: '—', tone: 'none' });
  assert.deepEqual(ui.exe_fact(true), { text: '1.0 US 맞음', tone: 'ok' });
  assert.deepEqual(ui.exe_fact(false), { text: '다른 버전 (1.0 US 필요)', tone: 'warn' });
  assert.equal(ui.candidate_text({ us_1_0: true, exe_size: 14383616 }), '1.0 US, 13.7MB');
  assert.equal(ui.candidate_text({ us_1_0: false, exe_size: 14383616 }), '다른 버전 (1.0 US 아님), 13.7MB');
  assert.equal(ui.maintenance_text({ maintenance: { until: '18:00', message: 'x' } }), '점검 중, 18:00 에 열립니다');
  assert.equal(ui.maintenance_text({ maintenance: null }), null);
  assert.equal(ui.maintenance_text(null), null);
  assert.deepEqual(ui.server_indicator(null, null), { state: 'ok', text: '운항 중' });
  assert.deepEqual(ui.server_indicator({ status: off }, null), { state: 'off', text: '서버 꺼짐' });
  assert.deepEqual(ui.server_indicator({ status: off }, '점검 중, 18:00 에 열립니다'),
    { state: 'maint', text: '점검 중, 18:00 에 열립니다' });
  assert.equal(ui.error_text('x'), 'x');
  assert.equal(ui.error_text(new Error('boom')), 'Error: boom');
});

test('the main button takes the first row that holds', () => {
  const info = { needs_update: false, directx_ok: true };
  const base = { info, downloading: false, launching: false, busy: false, percent: 0, update_info: null, maintenance: null };
  const rows = [
    [{ info: null }, ['play', '진행 중…', '', true]],
    [{ downloading: true, percent: 42.9, busy: true }, ['update', '받는 중…', '42%', true]],
    [{ launching: true, busy: true }, ['play', '게임을 켜는 중', 'GTA 가 뜰 때까지 기다려 주세요', true]],
    [{ busy: true }, ['play', '진행 중…', '', true]],
    [{ info: { needs_update: true }, maintenance: 'm', maintenance_until: '18:00' }, ['update', '업데이트', '새 파일이 있습니다', false]],
    [{ info: { needs_update: true }, update_info: { downloads: 12, bytes: 1288490189 } }, ['update', '업데이트', '파일 12개, 1.20 GB', false]],
    [{ maintenance: 'm', maintenance_until: '18:00', info: { directx_ok: false } }, ['play', '점검 중', '18:00 에 다시 시도', true]],
    [{ info: { directx_ok: false } }, ['directx', 'DirectX 설치', '게임에 꼭 필요합니다. 한 번만 설치', false]],
    [{ info: { directx_ok: false }, files_unknown: true }, ['directx', 'DirectX 설치', '게임에 꼭 필요합니다. 한 번만 설치', false]],
    [{ files_unknown: true }, ['play', '게임 시작', '파일을 확인하지 못했습니다', false]],
    [{ info: {} }, ['play', '게임 시작', '모든 파일 최신', false]],
    [{}, ['play', '게임 시작', '모든 파일 최신', false]],
  ];
  for (const [over, [kind, label, sub, disabled]] of rows) {
    assert.deepEqual(ui.main_button({ ...base, ...over }), { kind, label, sub, disabled }, JSON.stringify(over));
  }
});

test('download percent prefers the overall figures, then the planned size', () => {
  const cases = [
    [null, 0, 0],
    [{ done: 50, total: 200 }, 0, 25],
    [{ done: 50, total: 200 }, 100, 50],
    [{ done: 50, total: 200, all_done: 30, all_total: 60 }, 100, 50],
    [{ done: 5, total: 10, all_done: 5, all_total: 0 }, 100, 0],
    [{ done: 500, total: 200 }, 0, 100],
    [{ done: 0, total: 0 }, 0, 0],
  ];
  for (const [p, planned, want] of cases) assert.equal(ui.progress_percent(p, planned), want, JSON.stringify([p, planned]));
});

test('fixed decimals round a half up, in whole numbers', () => {
  const cases = [
    [ui.format_size, 1536, '2 KB'], [ui.format_size, 1535, '1 KB'],
    [ui.format_size, 1310720, '1.3 MB'], [ui.format_size, 1101005, '1.1 MB'], [ui.format_size, 1101004, '1.0 MB'],
    [ui.format_size, 1048575, '1024 KB'], [ui.format_size, 1207959552, '1.13 GB'], [ui.format_size, 1202590842, '1.12 GB'],
    [ui.format_size, 107374182400, '100.00 GB'],
  ];
  for (const [fn, arg, want] of cases) assert.equal(fn(arg), want, `${fn.name}(${arg})`);
  assert.equal(ui.candidate_text({ us_1_0: true, exe_size: 1310720 }), '1.0 US, 1.3MB');
  assert.equal(ui.fixed_half_up(5, 2, 0), '3');
  assert.equal(ui.fixed_half_up(1, 8, 2), '0.13');
  assert.equal(ui.fixed_half_up(1, 3, 2), '0.33');
});

test('the click follows the state: busy, then update, then DirectX, then play', () => {
  const rows = [
    [{ needs_update: true, directx_ok: false }, true, 'busy'],
    [{ needs_update: true, directx_ok: false }, false, 'update'],
    [{ needs_update: false, directx_ok: false }, false, 'directx'],
    [{ needs_update: false }, false, 'play'],
    [{ needs_update: false, directx_ok: null }, false, 'play'],
  ];
  for (const [info, busy, want] of rows) assert.equal(ui.main_action(info, busy), want, JSON.stringify([info, busy]));
});

test('the speed meter smooths samples at least 200 ms apart', () => {
  const m = new ui.SpeedMeter();
  m.sample(1000, 0);
  assert.equal(m.speed, 0, 'the first sample only starts the meter');
  assert.equal(m.estimate(0, 1000), null);
  m.sample(1150, 5000);
  assert.equal(m.speed, 0, 'a sample 150 ms later is ignored');
  m.sample(1200, 10000);
  assert.equal(m.speed, 50000);
  m.sample(2200, 10000 + 150000);
  assert.equal(m.speed, 0.25 * 150000 + 0.75 * 50000);
  assert.equal(m.estimate(160000, 160000 + 75000 * 3), 3);
  assert.equal(m.estimate(200, 100), null, 'done beyond the total');
  m.sample(2500, 100);
  assert.equal(m.speed, 0.75 * 75000, 'a falling count is a rate of 0');
  m.reset();
  assert.equal(m.speed, 0);
  m.sample(9000, 0);
  assert.equal(m.speed, 0);
  m.sample(10000, 1000);
  assert.equal(m.speed, 1000);
});

// Four files at once, then the largest alone at a quarter of the rate, as the demo's server
// paces them; a payload every 100 ms. The smoothed speed lags the fall: the time left must
// still count down with the bytes, never standing at one value for much more than a second.
test('the time left follows a falling rate while the bytes still arrive', () => {
  const m = new ui.SpeedMeter();
  const total = 6_400_000;
  const shown = [];
  let done = 0;
  for (let t = 0; done < total; t += 100) {
    if (t > 0) done = Math.min(total, done + (t <= 1000 ? 320_000 : 80_000));
    m.sample(t, done);
    shown.push([t, ui.format_eta(m.estimate(done, total)), done]);
  }
  let longest = 0;
  let since = 0;
  for (let i = 1; i < shown.length; i++) {
    if (shown[i][1] !== shown[i - 1][1]) since = shown[i][0];
    if (shown[i][2] < total) longest = Math.max(longest, shown[i][0] - since);
  }
  assert.ok(longest <= 1000, `a time left stood for ${longest} ms: ${shown.map(([t, e]) => `${t}:${e}`).join(' ')}`);
  // Soon after the fall 2.88 MB are left at 0.8 MB/s: 3.6 s, not the 2 s of the lagging speed.
  assert.equal(shown.find(([t]) => t === 1400)[1], '4초');
  // One slow interval amid steady ones counts for half: the rate is over the last two intervals.
  const j = new ui.SpeedMeter();
  [[0, 0], [200, 400_000], [400, 800_000], [600, 1_200_000], [800, 1_250_000]].forEach(([t, n]) => j.sample(t, n));
  assert.equal(j.estimate(1_250_000, 3_250_000), 2_000_000 / 1_125_000);
});

test('the header summary of pending game files', () => {
  const cases = [
    [null, ''],
    [{ downloads: 0, bytes: 0, removes: 0 }, '게임 파일도 최신입니다.'],
    [{ downloads: 2, bytes: 307200, removes: 0 }, '게임 파일 업데이트 2개 (1MB)가 있습니다.'],
    [{ downloads: 0, bytes: 0, removes: 3 }, '게임 파일 업데이트 3개 (1MB)가 있습니다.'],
    [{ downloads: 1, bytes: 1572864, removes: 1 }, '게임 파일 업데이트 2개 (2MB)가 있습니다.'],
    [{ downloads: 1, bytes: 1572863, removes: 0 }, '게임 파일 업데이트 1개 (1MB)가 있습니다.'],
  ];
  for (const [u, want] of cases) assert.equal(ui.update_summary(u), want, JSON.stringify(u));
});

test('crash answers and the cards keyed on the back end\'s texts', () => {
  const c = { ts: '2026-01-01|crash|0x1', address: '0x1' };
  assert.deepEqual(ui.crash_answer_args(c, true, true), { ts: c.ts, send: true, always: true });
  assert.deepEqual(ui.crash_answer_args(c, true, false), { ts: c.ts, send: true, always: false });
  assert.deepEqual(ui.crash_answer_args(c, false, true), { ts: c.ts, send: false, always: false });
  const both = `${ui.KEYS.compat} 때문에 ${ui.KEYS.directx}_25.dll`;
  assert.equal(ui.shows_compat_card(true, both), true);
  assert.equal(ui.shows_directx_card(true, both), true);
  assert.equal(ui.shows_compat_card(false, both), false, 'only an error message brings a card');
  assert.equal(ui.shows_directx_card(true, 'DirectX'), false);
});

test('the bar\'s download figures', () => {
  const u = { downloads: 40, bytes: 3 * 1073741824, removes: 0 };
  const p = { file: 'a', done: 10, total: 20, all_done: 1288490189, all_total: 3 * 1073741824, files_done: 28, files_total: 40 };
  const base = { update_info: u, install_progress: null, downloading: false, needs_update: true, speed: 0, eta: null };
  assert.equal(ui.download_figures({ ...base, update_info: null }), null);
  assert.equal(ui.download_figures({ ...base, needs_update: false }), null);
  assert.deepEqual(ui.download_figures(base),
    { files: 40, left: null, sizeText: '3.00 GB', doneText: null, speedText: '—', etaText: '—' });
  assert.deepEqual(ui.download_figures({ ...base, downloading: true, needs_update: false, install_progress: p, speed: 2097152, eta: 125 }),
    { files: 40, left: 12, sizeText: '3.00 GB', doneText: '1.20 GB / 3.00 GB', speedText: '2.0 MB/s', etaText: '2분 5초' });
  // A prefetch payload: no file counts and no overall figures of the plan.
  const pre = { file: 'pack', done: 1536, total: 4096 };
  assert.deepEqual(ui.download_figures({ ...base, downloading: true, install_progress: pre }),
    { files: 40, left: null, sizeText: '3.00 GB', doneText: '2 KB / 3.00 GB', speedText: '—', etaText: '—' });
  assert.equal(ui.download_figures({ ...base, downloading: true, install_progress: { ...p, files_done: 50 } }).left, 0);
});

test('the safe-mode reset line for a rejection', () => {
  const cases = [
    ['게임을 끈 뒤 다시 누르세요. 게임이 실행 중입니다.', '게임을 끈 뒤 다시 누르세요'],
    [new Error('gta_sa.exe 가 실행 중: 게임을 끈 다음에'), '게임을 끈 뒤 다시 누르세요'],
    ['', '초기화하지 못했습니다'],
    [null, '초기화하지 못했습니다'],
    [undefined, '초기화하지 못했습니다'],
    [new Error(''), '초기화하지 못했습니다'],
    ['설정 파일을 쓰지 못했습니다.', '설정 파일을 쓰지 못했습니다.'],
    [new Error('접근 거부'), '접근 거부'],
    [42, '42'],
  ];
  for (const [e, want] of cases) assert.equal(ui.safe_reset_text(e), want, String(e));
});
