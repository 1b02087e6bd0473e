// The demo without a display: injected into the page of a test-hook build, it plays the
// player's part. The page finds the GTA folder by the SA-MP registry value and checks it; the
// driver types the name that is still empty and at once presses the main button, which updates the
// folder and starts the game (with "start when downloaded" off the update ends at the ready
// button, which it presses too). It says each step on the console as it happens ("[demo]"
// lines, which the run script prints) and keeps a picture of each state. At the end it
// reports what it saw and closes the window.
(() => {
  const post = (m) => window.webkit.messageHandlers.ruvo.postMessage(m);
  const call = (name, args) => post({ kind: 'invoke', name, args });
  const say = (line) => console.log(`[demo] ${line}`);
  // A command's result; its error text as a failure.
  const answer = async (name, args = {}) => {
    let r = await call(name, args);
    if (typeof r === 'string') r = JSON.parse(r);
    if (r && typeof r === 'object' && 'err' in r) throw new Error(`${name}: ${r.err}`);
    return r?.ok;
  };
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (selector) => document.querySelector(selector)?.textContent.trim().replace(/\s+/g, ' ') ?? null;
  const go = () => {
    const b = document.querySelector('button.go');
    return b && { label: text('button.go .go-label'), sub: text('button.go .go-sub'), disabled: b.disabled };
  };
  const message = () => text('.stage .msg');
  // Each fact of the bar as "name value": their boxes hold no blanks between them.
  const facts = () => [...document.querySelectorAll('.bar .facts > div')]
    .map((d) => [...d.children].map((c) => c.textContent.trim()).join(' ')).join(' · ');
  const failed = () => document.querySelector('.stage .msg.err') !== null;
  // The bar's download figures: files left, bytes, speed, time left.
  const figures = () => [...document.querySelectorAll('.bar .reel b')].map((b) => b.textContent.trim());
  const played = () => document.querySelector('.window.play') !== null;
  // Polls `test` until it gives something, `watch` seeing every round; none at the limit.
  const until = async (test, ms, watch = () => {}) => {
    const end = Date.now() + ms;
    for (;;) {
      watch();
      const value = test();
      if (value || Date.now() >= end) return value;
      await sleep(100);
    }
  };
  const NAME = 'Demo_Player';
  const UPDATED = '업데이트를 마쳤습니다.';
  const STARTED = '게임을 시작했습니다.';

  window.addEventListener('load', async () => {
    const report = { pictures: [], name: NAME };
    const picture = async (name, settle = true) => {
      // Lets the page's short transitions end; the long ambient motion keeps running.
      const ending = document.getAnimations().filter((a) => {
        const t = a.effect?.getComputedTiming();
        return t && Number.isFinite(t.endTime) && t.endTime - (t.localTime ?? 0) < 2000;
      });
      if (settle) await Promise.all(ending.map((a) => a.finished.catch(() => null)));
      await document.fonts.ready;
      try {
        const p = await call('test_snapshot', { name });
        report.pictures.push(name);
        say(`picture: ${p?.ok?.path ?? p?.path}`);
      } catch (e) {
        say(`picture ${name} failed: ${e}`);
      }
    };
    const need = async (what, test, ms, watch) => {
      const value = await until(test, ms, watch);
      if (!value) throw new Error(`${what} (page says: ${message() ?? go()?.label ?? 'nothing'})`);
      return value;
    };
    try {
      say('window open; the page starts and checks the GTA folder against the signed manifest');
      // A key ends the opening titles, as for a player in a hurry.
      await until(() => document.querySelector('.ident'), 10000);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ' }));
      // The run's world is fresh, so the check ends in an update. Before the check has an
      // answer the button already offers to play; that is not the end of it.
      await need('the check did not end with the update on the main button',
                 () => played() && go()?.label === '업데이트' && !go().disabled, 120000);
      say(`check: ${facts()}; main button "${go().label}" (${go().sub})`);
      await picture('check');

      // What the player's tools would say of this PC: the demo's is a healthy one.
      const state = await answer('get_state');
      const files = await answer('check_game_files');
      const checks = await answer('run_diagnostics');
      report.gta_exe_ok = state?.gta_exe_ok ?? null;
      report.game_files = files?.report ?? null;
      report.diagnostics = checks;
      say(`gta_sa.exe: ${report.gta_exe_ok ? 'the 1.0 US version' : 'not the 1.0 US version'}; game files: ` +
          `${report.game_files?.mismatches?.length ?? '?'} differ from stock; diagnostics: ` +
          (checks ?? []).map((c) => `${c.label} ${c.status}`).join(', '));

      // The drawer's performance mode, on and off again, as on a PC whose card runs Vulkan.
      const perf = [];
      for (const on of [true, false]) {
        let said;
        try {
          said = await answer('set_dxvk', { on });
        } catch (e) {
          said = `refused: ${e?.message ?? e}`;
        }
        perf.push(said);
        say(`performance mode ${on ? 'on' : 'off'}: ${said}`);
      }
      report.performance_mode = perf;

      // As a player does it: the name typed, then at once a press on the main button, whose
      // press takes the focus from the field; the field's change saves the name, and the press
      // waits for that save and goes on.
      const field = document.getElementById('name');
      field.focus();
      field.value = NAME;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      say(`name: ${NAME}`);
      const button = document.querySelector('button.go');
      // With the page's "start when downloaded" on, one press updates and starts the game.
      say(`press: the main button "${go().label}"`);
      button.focus();
      field.dispatchEvent(new Event('change', { bubbles: true }));
      button.click();
      let seen = null;
      let said = null;
      let downloading = false;
      let launching = false;
      let in_download = false;
      let download_picture = null;
      const watch = () => {
        const g = go();
        if (g?.label === '받는 중…') {
          downloading = true;
          in_download = true;
          const line = [g.sub, text('.bar .reel')].filter(Boolean).join(' · ');
          if (line !== seen) say(`download: ${(seen = line)}`);
          // Mid-download: once some bytes are in and the speed and the time left are known
          // (the first payload only starts the speed meter).
          const [, , speed, eta] = figures();
          if (!download_picture && g.sub !== '0%' && speed && speed !== '—' && eta && eta !== '—') {
            report.download = { percent: g.sub, speed, eta };
            download_picture = picture('download', false);
          }
        }
        if (in_download && g?.label !== '받는 중…' && !failed()) {
          in_download = false;
          say(`install: ${message() === UPDATED ? UPDATED : 'the downloaded files are in place'}`);
        }
        if (g?.label === '게임을 켜는 중' && !launching) {
          launching = true;
          say(`launch: ${g.label} (${g.sub})`);
        }
        const m = message();
        if (m && m !== said && m !== UPDATED) say(`page: ${(said = m)}`);
      };
      const started = () => message() === STARTED;
      const ready = () => message() === UPDATED && go()?.label === '게임 시작' && !go().disabled;
      await need('nothing happened', () => downloading || launching || started() || failed() || ready(), 60000, watch);
      await need('the update and the start did not end', () => started() || failed() || ready(), 300000, watch);
      await download_picture;
      if (downloading && !download_picture) say('download: it ended before its speed was known; no picture of it');
      if (ready()) {
        await picture('installed');
        say(`press: the main button "${go().label}"`);
        document.querySelector('button.go').click();
        await need('the game did not start', () => started() || failed(), 120000, watch);
      }
      if (failed()) throw new Error(message());
      report.started = message();
      say(`game started: ${message()}`);
      const laa = text('.card.laa');
      if (laa) say(`note: ${laa}`);
      const warned = text('.stage .msg.note');
      if (warned) say(`note: ${warned}`);
      await picture('started');
    } catch (e) {
      report.failure = String(e?.message ?? e);
      say(`failed: ${report.failure}`);
      await picture('failed');
    }
    await call('test_report', report);
    await call('test_close', {});
  });
})();
