// Small helpers shared by the root view and the panels.
import BACK_END_KEYS from './back_end_keys.json' with { type: 'json' };

// num / den with exactly `decimals` decimals, a half rounded up. Done in whole
// numbers so that binary fractions cannot tip a half downwards.
export function fixed_half_up(num, den, decimals) {
  const scale = 10 ** decimals;
  const q = Math.floor((2 * num * scale + den) / (2 * den));
  if (decimals === 0) return String(q);
  const whole = Math.floor(q / scale);
  return `${whole}.${String(q - whole * scale).padStart(decimals, '0')}`;
}

export function error_text(e) {
  return typeof e === 'string' ? e : String(e);
}

const NAME_RE = /^[A-Za-z0-9_\[\].$@=()]{3,24}$/;
export function is_valid_name(name) {
  return typeof name === 'string' && NAME_RE.test(name);
}

export function maintenance_text(news) {
  return news?.maintenance ? `점검 중, ${news.maintenance.until} 에 열립니다` : null;
}

export function latency_text(status) {
  return status?.online ? `${status.rtt_ms}ms` : '—';
}

export function server_word(status, maintenance) {
  if (maintenance) return '점검 중';
  return status?.online ? '열림' : '닫힘';
}

export function exe_fact(ok) {
  if (ok === true) return { text: '1.0 US 맞음', tone: 'ok' };
  if (ok === false) return { text: '다른 버전 (1.0 US 필요)', tone: 'warn' };
  return { text: '—', tone: 'none' };
}

export function candidate_text(c) {
  const word = c.us_1_0 ? '1.0 US' : '다른 버전 (1.0 US 아님)';
  return `${word}, ${fixed_half_up(c.exe_size, 1048576, 1)}MB`;
}

const DIAG = { ok: '정상', fail: '안 됨', unknown: '확인 불가', neutral: '접속 전에는 응답이 없습니다 (정상)' };
export function diag_status_text(status) {
  return DIAG[status] ?? '';
}

const FOREIGN = {
  cef_loader: '다른 CEF 로더',
  asi: 'ASI 플러그인',
  proxy: '그래픽 또는 입력 대리 DLL',
  script_mod: 'CLEO 등 스크립트 모드',
};
export function foreign_kind_text(kind) {
  return FOREIGN[kind] ?? '';
}

export function format_size(n) {
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${fixed_half_up(n, 1024, 0)} KB`;
  if (n < 1073741824) return `${fixed_half_up(n, 1048576, 1)} MB`;
  return `${fixed_half_up(n, 1073741824, 2)} GB`;
}

export function format_speed(bps) {
  return bps > 0 ? `${format_size(Math.round(bps))}/s` : '—';
}

export function format_eta(seconds) {
  if (seconds == null || !Number.isFinite(seconds)) return '—';
  const s = Math.ceil(seconds);
  if (s < 60) return `${s}초`;
  return `${Math.floor(s / 60)}분 ${s % 60}초`;
}

// The server light of the header.
export function server_indicator(info, maintenance) {
  if (maintenance) return { state: 'maint', text: maintenance };
  if (info && info.status?.online === false) return { state: 'off', text: '서버 꺼짐' };
  return { state: 'ok', text: '운항 중' };
}

// The main button's look and words for the current state; the first row
// that holds wins.
export function main_button(s) {
  const { info, downloading, launching, busy, percent, update_info, maintenance } = s;
  if (!info) return { kind: 'play', label: '진행 중…', sub: '', disabled: true };
  if (downloading) return { kind: 'update', label: '받는 중…', sub: `${Math.floor(percent)}%`, disabled: true };
  if (launching) return { kind: 'play', label: '게임을 켜는 중', sub: 'GTA 가 뜰 때까지 기다려 주세요', disabled: true };
  if (busy) return { kind: 'play', label: '진행 중…', sub: '', disabled: true };
  if (info.needs_update) {
    const sub = update_info
      ? `파일 ${update_info.downloads}개, ${format_size(update_info.bytes)}`
      : '새 파일이 있습니다';
    return { kind: 'update', label: '업데이트', sub, disabled: false };
  }
  if (maintenance) {
    return { kind: 'play', label: '점검 중', sub: `${s.maintenance_until} 에 다시 시도`, disabled: true };
  }
  if (info.directx_ok === false) {
    return { kind: 'directx', label: 'DirectX 설치', sub: '게임에 꼭 필요합니다. 한 번만 설치', disabled: false };
  }
  // Without a manifest nothing says the files are current.
  if (s.files_unknown) return { kind: 'play', label: '게임 시작', sub: '파일을 확인하지 못했습니다', disabled: false };
  return { kind: 'play', label: '게임 시작', sub: '모든 파일 최신', disabled: false };
}

// Download progress in percent from the last install://progress payload.
export function progress_percent(p, planned = 0) {
  if (!p) return 0;
  const total = p.all_total ?? (planned ? planned : p.total);
  const done = p.all_done ?? p.done;
  return total > 0 ? Math.min(100, Math.max(0, (done * 100) / total)) : 0;
}

// The click's action for the main button.
export function main_action(info, busy) {
  if (busy) return 'busy';
  if (info?.needs_update) return 'update';
  if (info?.directx_ok === false) return 'directx';
  return 'play';
}

// Smoothed download speed over samples at least 200 ms apart.
export class SpeedMeter {
  alpha = 0.25;
  t = 0;
  bytes = 0;
  started = false;
  speed = 0;
  // The rate over the last two accepted intervals, and the sample before the last.
  rate = 0;
  before = null;

  reset() {
    this.started = false;
    this.speed = 0;
    this.rate = 0;
    this.before = null;
  }

  sample(now, n) {
    if (!this.started) {
      this.started = true;
      this.t = now;
      this.bytes = n;
      this.before = null;
      return;
    }
    const dt = now - this.t;
    if (dt < 200) return;
    const rate = Math.max(0, n - this.bytes) / (dt / 1000);
    this.speed = this.speed === 0 ? rate : this.alpha * rate + (1 - this.alpha) * this.speed;
    // Over two intervals: a fall that lasts shows within 0.4 s, one slow interval only half.
    const b = this.before;
    this.rate = b ? Math.max(0, n - b.bytes) / ((now - b.t) / 1000) : rate;
    this.before = { t: this.t, bytes: this.bytes };
    this.t = now;
    this.bytes = n;
  }

  // The smoothed speed lags a fall (several files at once, then the largest alone), and the
  // time left would stand at its last second while the bytes still come: the estimate takes
  // the recent rate when it is the lower one.
  estimate(done, total) {
    const speed = this.rate > 0 ? Math.min(this.speed, this.rate) : this.speed;
    return speed > 0 && total >= done ? (total - done) / speed : null;
  }
}

// The game-file half of the header's version line.
export function update_summary(u) {
  if (!u) return '';
  const files = u.downloads + u.removes;
  if (files === 0) return '게임 파일도 최신입니다.';
  const mb = Math.max(1, Math.round(u.bytes / 1048576));
  return `게임 파일 업데이트 ${files}개 (${mb}MB)가 있습니다.`;
}

// Arguments of crash_answer: declining never stores "always".
export function crash_answer_args(pending, send, always_send) {
  return { ts: pending.ts, send, always: send && always_send };
}

// The reset row's line for a rejected safe-mode reset: the back end's refusal
// while the game runs is turned into the page's own short advice.
export function safe_reset_text(e) {
  const text = e instanceof Error ? e.message : e == null ? '' : String(e);
  if (text.includes(KEYS.safe_reset_running)) return '게임을 끈 뒤 다시 누르세요';
  return text === '' ? '초기화하지 못했습니다' : text;
}

// Cards that key on substrings of the back end's launch errors; the list is
// shared with a back-end test that checks the back end still says them.
export const KEYS = BACK_END_KEYS;
export function shows_compat_card(failed, message) {
  return failed && message.includes(KEYS.compat);
}
export function shows_directx_card(failed, message) {
  return failed && message.includes(KEYS.directx);
}

// The bar's download figures; none unless the update is known and pending or
// downloading.
export function download_figures({ update_info: u, install_progress: p, downloading, needs_update, speed, eta }) {
  if (!u || !(downloading || needs_update)) return null;
  const live = downloading && !!p;
  let left = null;
  if (live && p.files_done != null) left = Math.max(0, (p.files_total ?? u.downloads) - p.files_done);
  return {
    files: u.downloads,
    left,
    sizeText: format_size(u.bytes),
    doneText: live ? `${format_size(p.all_done ?? p.done)} / ${format_size(p.all_total ?? u.bytes)}` : null,
    speedText: downloading ? format_speed(speed) : '—',
    etaText: downloading ? format_eta(eta) : '—',
  };
}
