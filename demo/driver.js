// The demo without a display: injected into the page of a test-hook build, it plays the
// player's part. It takes the GTA folder the setup card found, types a name, presses the
// main button to update and again to start the game, says each step on the console as it
// happens ("[demo] ..." lines, which the run script prints) and keeps a picture of each
// state. At the end it reports what it saw and closes the window.
(() => {
  const post = (m) => window.webkit.messageHandlers.ruvo.postMessage(m);
  const call = (name, args) => post({ kind: 'invoke', name, args });
  const say = (line) => console.log(`[demo] ${line}`);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const text = (selector) => document.querySelector(selector)?.textContent.trim().replace(/\s+/g, ' ') ?? null;
  const go = () => {
    const b = document.querySelector('button.go');
    return b && { label: text('button.go .go-label'), sub: text('button.go .go-sub'), disabled: b.disabled };
  };
  const message = () => text('.stage .msg');
  const failed = () => document.querySelector('.stage .msg.err') !== null;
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

  window.addEventListener('load', async () => {
    const report = { pictures: [], name: NAME };
    const picture = async (name) => {
      await Promise.all(document.getAnimations().map((a) => a.finished.catch(() => null)));
      await document.fonts.ready;
      try {
        const p = await call('test_snapshot', { name });
        report.pictures.push(name);
        say(`picture: ${p.path}`);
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
      say('window open; the page starts');
      await need('the setup card shows no GTA folder found',
                 () => document.querySelector('.window.play') && document.querySelector('.setup .cand'), 60000);
      say(`setup: GTA folder found by the SA-MP registry value: ${text('.setup .cpath')} (${text('.setup .cline')})`);
      await picture('setup');
      document.querySelector('.setup button.fill').click();

      const field = await need('no name field', () => document.getElementById('name'), 30000);
      field.value = NAME;
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
      say(`name: ${NAME}`);

      say('check: comparing the GTA folder with the signed manifest');
      await need('the check found nothing to update', () => go()?.label === '업데이트' && !go().disabled, 120000);
      say(`check: ${go().sub} to download (button "${go().label}")`);
      await picture('check');
      document.querySelector('button.go').click();

      let seen = null;
      let pictured = false;
      let downloading = false;
      const progress = () => {
        const g = go();
        if (g?.label !== '받는 중…') return;
        downloading = true;
        const line = [g.sub, text('.bar .reel')].filter(Boolean).join(' · ');
        if (line !== seen) {
          seen = line;
          say(`download: ${line}`);
        }
      };
      await need('the download did not start', () => downloading || go()?.label === '게임 시작', 60000, progress);
      if (downloading && !pictured) {
        pictured = true;
        await picture('download');
      }
      await need('the update did not end', () => (go()?.label === '게임 시작' && !go().disabled) || failed(), 300000, progress);
      if (failed()) throw new Error(`update failed: ${message()}`);
      say(`install: ${message()} (button "${go().label}", ${go().sub})`);
      await picture('installed');

      document.querySelector('button.go').click();
      say('launch: pressed the main button');
      let starting = false;
      await need('the game did not start',
                 () => (message() !== null && !go()?.disabled) || failed(), 120000,
                 () => {
                   if (!starting && go()?.label === '게임을 켜는 중') {
                     starting = true;
                     say(`launch: ${go().label}`);
                   }
                 });
      if (failed()) throw new Error(`launch failed: ${message()}`);
      report.started = message();
      say(`game started: ${message()}`);
      const laa = text('.card.laa');
      if (laa) say(`note: ${laa}`);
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
