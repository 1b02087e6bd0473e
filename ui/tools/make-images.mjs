// Draws the emblem and the six background stills of the page and writes them
// to src/assets/ (the results are kept in git; run again only to redraw).
// Everything is painted procedurally on a canvas in headless Chromium, which
// also does the PNG and WebP encoding, so no image tool is needed.
//   node tools/make-images.mjs
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const assets = path.join(root, 'src', 'assets');

// Runs inside the page. Returns data URLs.
function paint() {
  let seed = 1;
  const rand = () => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return seed / 4294967296;
  };
  const W = 1280, H = 720;
  // Details added later draw from their own sequence, so that the shared one,
  // and with it every other still, stays as it was.
  const local = (start) => {
    let v = start >>> 0;
    return () => {
      v = (v * 1103515245 + 12345) >>> 0;
      return v / 4294967296;
    };
  };

  // Light mirrored on wet ground: short broken strokes that thin out and fade
  // downwards, softened as water softens them.
  function reflection(g, x, top, len, col, width, r) {
    const [c, h] = canvas(W, H);
    h.fillStyle = col;
    for (let y = 0; y < len; y += 3) {
      const fade = (1 - y / len) ** 1.6;
      if (r() > 0.25 + fade * 0.7) continue;
      const w = width * (0.35 + r() * 0.9) * (0.6 + fade * 0.6);
      h.globalAlpha = fade * (0.5 + r() * 0.5);
      h.fillRect(x + (r() - 0.5) * width * 0.7 - w / 2, top + y, w, 1.6 + r() * 1.4);
    }
    g.save();
    g.globalCompositeOperation = 'lighter';
    g.filter = 'blur(1.6px)';
    g.drawImage(c, 0, 0);
    g.restore();
  }

  function canvas(w, h) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return [c, c.getContext('2d')];
  }

  function sky(g, stops, h = H) {
    const gr = g.createLinearGradient(0, 0, 0, h);
    for (const [at, col] of stops) gr.addColorStop(at, col);
    g.fillStyle = gr;
    g.fillRect(0, 0, W, h);
  }

  function glow(g, x, y, r, col, alpha = 1) {
    const gr = g.createRadialGradient(x, y, 0, x, y, r);
    gr.addColorStop(0, col);
    gr.addColorStop(1, 'rgba(0,0,0,0)');
    g.globalAlpha = alpha;
    g.fillStyle = gr;
    g.fillRect(x - r, y - r, r * 2, r * 2);
    g.globalAlpha = 1;
  }

  function sun(g, x, y, r, core, halo) {
    glow(g, x, y, r * 5, halo, 0.8);
    g.fillStyle = core;
    g.beginPath();
    g.arc(x, y, r, 0, Math.PI * 2);
    g.fill();
  }

  // A palm: a leaning tapered trunk and a crown of drooping fronds.
  function palm(g, x, y, h, lean, col) {
    const top = [x + lean * h, y - h];
    const mid = [x + lean * h * 0.2, y - h * 0.55];
    const w0 = Math.max(2, h * 0.035), w1 = Math.max(1.2, h * 0.016);
    g.fillStyle = col;
    g.beginPath();
    g.moveTo(x - w0, y);
    g.quadraticCurveTo(mid[0] - w0 * 0.8, mid[1], top[0] - w1, top[1]);
    g.lineTo(top[0] + w1, top[1]);
    g.quadraticCurveTo(mid[0] + w0 * 0.8, mid[1], x + w0, y);
    g.closePath();
    g.fill();
    const n = 9 + Math.floor(rand() * 4);
    for (let i = 0; i < n; i++) {
      const a = -Math.PI / 2 + (i / (n - 1) - 0.5) * Math.PI * 1.9 + (rand() - 0.5) * 0.25;
      const len = h * (0.28 + rand() * 0.14);
      const ex = top[0] + Math.cos(a) * len;
      const ey = top[1] + Math.sin(a) * len * 0.55 + len * 0.45;
      const cx = top[0] + Math.cos(a) * len * 0.55;
      const cy = top[1] + Math.sin(a) * len * 0.6 - len * 0.12;
      const wd = h * 0.028;
      g.beginPath();
      g.moveTo(top[0], top[1]);
      g.quadraticCurveTo(cx, cy - wd, ex, ey);
      g.quadraticCurveTo(cx, cy + wd, top[0], top[1]);
      g.fill();
      // leaflets: short ticks along the frond
      g.strokeStyle = col;
      g.lineWidth = Math.max(0.8, h * 0.004);
      for (let t = 0.25; t < 0.95; t += 0.07) {
        const px = (1 - t) * (1 - t) * top[0] + 2 * (1 - t) * t * cx + t * t * ex;
        const py = (1 - t) * (1 - t) * top[1] + 2 * (1 - t) * t * cy + t * t * ey;
        const d = h * 0.05 * (1 - t * 0.6);
        g.beginPath();
        g.moveTo(px, py);
        g.lineTo(px + d * 0.35, py + d);
        g.moveTo(px, py);
        g.lineTo(px - d * 0.35, py + d);
        g.stroke();
      }
    }
  }

  function windows(g, x, y, w, h, density, lit, cell = 9) {
    for (let wy = y + 6; wy < y + h - 6; wy += cell) {
      for (let wx = x + 4; wx < x + w - 6; wx += cell * 0.8) {
        if (rand() < density) {
          g.fillStyle = lit[Math.floor(rand() * lit.length)];
          g.globalAlpha = 0.5 + rand() * 0.5;
          g.fillRect(wx, wy, cell * 0.38, cell * 0.5);
        }
      }
    }
    g.globalAlpha = 1;
  }

  function skyline(g, base, minH, maxH, col, lit, density) {
    let x = -10;
    while (x < W + 10) {
      const w = 30 + rand() * 70;
      const h = minH + rand() * (maxH - minH);
      g.fillStyle = col;
      g.fillRect(x, base - h, w, h);
      if (rand() < 0.25) g.fillRect(x + w * 0.45, base - h - 18, 3, 18);
      if (lit) windows(g, x, base - h, w, h, density, lit);
      x += w + rand() * 6;
    }
  }

  function grainAndVignette(g) {
    const img = g.getImageData(0, 0, W, H);
    const d = img.data;
    for (let i = 0; i < d.length; i += 4) {
      const n = (rand() - 0.5) * 18;
      d[i] += n;
      d[i + 1] += n;
      d[i + 2] += n;
    }
    g.putImageData(img, 0, 0);
    const v = g.createRadialGradient(W / 2, H / 2, H * 0.35, W / 2, H / 2, H * 0.95);
    v.addColorStop(0, 'rgba(0,0,0,0)');
    v.addColorStop(1, 'rgba(0,0,0,0.55)');
    g.fillStyle = v;
    g.fillRect(0, 0, W, H);
  }

  const scenes = [
    // 1: suburban street at sunset
    (g) => {
      sky(g, [[0, '#2b1a3a'], [0.35, '#8a3b47'], [0.58, '#e8834a'], [0.7, '#f6c27a'], [1, '#3a2418']]);
      sun(g, 760, 430, 46, '#ffe2a8', 'rgba(255,170,90,0.9)');
      g.fillStyle = '#1a0f12';
      // houses
      for (let x = -20; x < W; x += 150 + rand() * 60) {
        const hh = 60 + rand() * 30, ww = 110 + rand() * 40;
        g.beginPath();
        g.moveTo(x, 520);
        g.lineTo(x, 520 - hh);
        g.lineTo(x + ww / 2, 520 - hh - 34);
        g.lineTo(x + ww, 520 - hh);
        g.lineTo(x + ww, 520);
        g.fill();
        g.fillStyle = 'rgba(255,190,110,0.8)';
        g.fillRect(x + ww * 0.25, 520 - hh * 0.6, 14, 12);
        g.fillStyle = '#1a0f12';
      }
      // street in perspective
      g.fillStyle = '#23161a';
      g.beginPath();
      g.moveTo(0, H);
      g.lineTo(600, 520);
      g.lineTo(700, 520);
      g.lineTo(W, H);
      g.fill();
      g.fillStyle = '#120a0c';
      g.fillRect(0, 520, W, 8);
      g.strokeStyle = 'rgba(246,194,122,0.5)';
      g.lineWidth = 3;
      g.setLineDash([26, 30]);
      g.beginPath();
      g.moveTo(650, 522);
      g.lineTo(650, H);
      g.stroke();
      g.setLineDash([]);
      // wires
      g.strokeStyle = 'rgba(20,10,12,0.8)';
      g.lineWidth = 1.5;
      for (const y of [170, 186]) {
        g.beginPath();
        g.moveTo(0, y);
        g.quadraticCurveTo(640, y + 70, W, y + 10);
        g.stroke();
      }
      const palms = [[80, 700, 430, -0.12], [300, 600, 300, 0.08], [470, 545, 190, -0.05],
        [900, 560, 230, 0.1], [1080, 640, 360, -0.08], [1230, 720, 470, 0.12]];
      for (const [x, y, h, l] of palms) palm(g, x, y, h, l, '#0d0708');
    },
    // 2: diner at night
    (g) => {
      sky(g, [[0, '#05070f'], [0.55, '#101a33'], [0.75, '#2a1f35'], [1, '#0b0a0e']]);
      for (let i = 0; i < 120; i++) {
        g.fillStyle = `rgba(255,255,240,${rand() * 0.6})`;
        g.fillRect(rand() * W, rand() * 300, 1.2, 1.2);
      }
      skyline(g, 470, 40, 140, '#0a0c16', ['#f3c77a', '#9ec3ff'], 0.12);
      // diner: a long body with rounded ends, a chrome band and a dark roof
      const r2 = local(2);
      const body = new Path2D();
      body.roundRect(300, 362, 620, 208, [26, 26, 6, 6]);
      const metal = g.createLinearGradient(0, 362, 0, 570);
      metal.addColorStop(0, '#3a2c30');
      metal.addColorStop(0.55, '#22191c');
      metal.addColorStop(1, '#120d10');
      g.fillStyle = metal;
      g.fill(body);
      g.fillStyle = '#1a1215';
      g.beginPath();
      g.roundRect(284, 348, 652, 22, 11);
      g.fill();
      glow(g, 610, 460, 420, 'rgba(255,180,110,0.45)');
      // lit windows with people in the booths
      for (let x = 332; x < 850; x += 68) {
        const pane = g.createLinearGradient(0, 398, 0, 468);
        pane.addColorStop(0, '#ffe2a8');
        pane.addColorStop(1, '#e8a45c');
        g.fillStyle = pane;
        g.fillRect(x, 398, 56, 70);
        g.fillStyle = 'rgba(40,22,18,0.85)';
        const seated = r2() < 0.7;
        if (seated) {
          const px = x + 14 + r2() * 26;
          g.beginPath();
          g.arc(px, 430, 7, 0, Math.PI * 2);
          g.fill();
          g.beginPath();
          g.roundRect(px - 11, 438, 22, 30, [8, 8, 0, 0]);
          g.fill();
        }
        g.fillRect(x, 452, 56, 4);
        g.fillStyle = 'rgba(20,12,10,0.9)';
        g.fillRect(x + 27, 398, 2, 70);
      }
      // chrome band under the windows
      const chrome = g.createLinearGradient(0, 482, 0, 496);
      chrome.addColorStop(0, '#d9d2cc');
      chrome.addColorStop(0.5, '#6f6660');
      chrome.addColorStop(1, '#c9bfb6');
      g.fillStyle = chrome;
      g.fillRect(304, 482, 612, 12);
      // door with a small open sign
      g.fillStyle = '#f3c98a';
      g.fillRect(880, 410, 26, 160);
      g.fillStyle = '#2a1a16';
      g.fillRect(884, 414, 18, 60);
      g.shadowColor = '#ff5a4a';
      g.shadowBlur = 14;
      g.fillStyle = '#ff8a70';
      g.font = 'bold 13px sans-serif';
      g.textAlign = 'center';
      g.fillText('OPEN', 893, 400);
      g.shadowBlur = 0;
      // neon sign on the roof: the word in pink tubes with a cyan arrow
      g.fillStyle = '#0d0a0e';
      g.fillRect(536, 330, 4, 20);
      g.fillRect(680, 330, 4, 20);
      g.beginPath();
      g.roundRect(470, 262, 280, 72, 10);
      g.fill();
      g.lineJoin = 'round';
      g.font = 'italic bold 52px serif';
      g.textAlign = 'center';
      g.textBaseline = 'middle';
      for (const [blur, width, col] of [[34, 7, 'rgba(255,60,130,0.7)'], [16, 3.5, '#ff6fa3'], [0, 1.4, '#ffe3ee']]) {
        g.shadowColor = '#ff3f88';
        g.shadowBlur = blur;
        g.lineWidth = width;
        g.strokeStyle = col;
        g.strokeText('Diner', 610, 297);
      }
      for (const [blur, width, col] of [[22, 5, 'rgba(80,240,225,0.7)'], [0, 1.6, '#d8fffa']]) {
        g.shadowColor = '#5ff0e0';
        g.shadowBlur = blur;
        g.lineWidth = width;
        g.strokeStyle = col;
        g.beginPath();
        g.moveTo(486, 322);
        g.lineTo(722, 322);
        g.lineTo(708, 314);
        g.moveTo(722, 322);
        g.lineTo(708, 330);
        g.stroke();
      }
      g.shadowBlur = 0;
      g.textBaseline = 'alphabetic';
      // parking lot + car
      g.fillStyle = '#0c0a0d';
      g.fillRect(0, 570, W, 150);
      const r3 = local(3);
      reflection(g, 610, 574, 120, 'rgba(255,90,150,0.55)', 150, r3);
      for (let x = 360; x < 850; x += 68) reflection(g, x, 574, 70, 'rgba(255,200,130,0.35)', 40, r3);
      g.fillStyle = '#060507';
      g.beginPath();
      g.moveTo(120, 640);
      g.lineTo(160, 600);
      g.lineTo(300, 596);
      g.lineTo(350, 620);
      g.lineTo(420, 628);
      g.lineTo(420, 660);
      g.lineTo(110, 664);
      g.fill();
      glow(g, 412, 640, 60, 'rgba(255,230,170,0.7)');
      palm(g, 160, 590, 330, -0.1, '#050406');
      palm(g, 1080, 600, 380, 0.09, '#050406');
      palm(g, 1190, 610, 280, -0.06, '#050406');
    },
    // 3: rainy boulevard
    (g) => {
      sky(g, [[0, '#0b1118'], [0.5, '#1b2733'], [0.6, '#26313a'], [1, '#0a0d11']]);
      skyline(g, 420, 120, 300, '#0e141b', ['#e9b56b', '#c7d7e6'], 0.18);
      g.fillStyle = 'rgba(120,140,160,0.18)';
      g.fillRect(0, 300, W, 130);
      // wet road with reflections
      g.fillStyle = '#0c1015';
      g.fillRect(0, 420, W, 300);
      const lamps = [];
      for (let i = 0; i < 7; i++) lamps.push(120 + i * 175 + rand() * 30);
      for (const x of lamps) {
        g.fillStyle = '#05070a';
        g.fillRect(x, 250, 4, 175);
        g.fillRect(x - 18, 250, 22, 4);
        glow(g, x - 16, 258, 50, 'rgba(255,196,120,0.9)');
      }
      const r4 = local(4);
      for (const x of lamps) reflection(g, x - 16, 432, 280, 'rgba(255,190,110,0.8)', 26, r4);
      // tail and head lights of passing cars, mirrored in the puddles
      for (let i = 0; i < 18; i++) {
        const x = rand() * W;
        const red = rand() < 0.5;
        const top = 440 + rand() * 30;
        const len = 120 + rand() * 120;
        if (i % 3) continue;
        const col = red ? 'rgba(255,70,60,0.75)' : 'rgba(255,240,205,0.65)';
        g.fillStyle = col;
        g.fillRect(x - 6, top - 4, 5, 3);
        g.fillRect(x + 6, top - 4, 5, 3);
        reflection(g, x + 2, top, len * 0.8, col, 22, r4);
      }
      palm(g, 60, 430, 280, 0.05, '#06080b');
      palm(g, 640, 425, 220, -0.06, '#06080b');
      palm(g, 1210, 435, 300, 0.07, '#06080b');
      // rain
      g.strokeStyle = 'rgba(200,215,230,0.22)';
      g.lineWidth = 1;
      g.beginPath();
      for (let i = 0; i < 900; i++) {
        const x = rand() * W, y = rand() * H, l = 10 + rand() * 22;
        g.moveTo(x, y);
        g.lineTo(x - l * 0.18, y + l);
      }
      g.stroke();
    },
    // 4: skyline lookout at dusk
    (g) => {
      sky(g, [[0, '#1c1433'], [0.4, '#5a2b4f'], [0.6, '#c55a4c'], [0.72, '#f09a5a'], [1, '#1a0f14']]);
      glow(g, 880, 470, 300, 'rgba(255,160,90,0.5)');
      skyline(g, 520, 40, 110, '#3b2230', null, 0);
      skyline(g, 540, 80, 250, '#1d1219', ['#ffd58e', '#ffb066'], 0.2);
      // hill foreground
      g.fillStyle = '#0b0709';
      g.beginPath();
      g.moveTo(0, H);
      g.lineTo(0, 560);
      g.bezierCurveTo(300, 520, 520, 600, 760, 610);
      g.bezierCurveTo(980, 620, 1150, 580, W, 600);
      g.lineTo(W, H);
      g.fill();
      // railing
      g.strokeStyle = '#0b0709';
      g.lineWidth = 3;
      g.beginPath();
      g.moveTo(0, 560);
      g.lineTo(700, 586);
      for (let x = 40; x < 700; x += 60) {
        g.moveTo(x, 560 + x * 0.037);
        g.lineTo(x, 600 + x * 0.03);
      }
      g.stroke();
      palm(g, 180, 600, 420, 0.08, '#080506');
      palm(g, 1120, 640, 470, -0.1, '#080506');
    },
    // 5: living room lit by a television
    (g) => {
      g.fillStyle = '#0b0a0d';
      g.fillRect(0, 0, W, H);
      // window with dusk outside
      const wx = 700, wy = 120, ww = 420, wh = 300;
      const s = g.createLinearGradient(0, wy, 0, wy + wh);
      s.addColorStop(0, '#2c2145');
      s.addColorStop(0.7, '#b0584c');
      s.addColorStop(1, '#e99a5e');
      g.fillStyle = s;
      g.fillRect(wx, wy, ww, wh);
      g.save();
      g.beginPath();
      g.rect(wx, wy, ww, wh);
      g.clip();
      palm(g, wx + 120, wy + wh + 20, 280, 0.1, '#140c10');
      palm(g, wx + 320, wy + wh + 30, 220, -0.08, '#140c10');
      g.restore();
      g.strokeStyle = '#050406';
      g.lineWidth = 10;
      g.strokeRect(wx, wy, ww, wh);
      g.beginPath();
      g.moveTo(wx + ww / 2, wy);
      g.lineTo(wx + ww / 2, wy + wh);
      g.stroke();
      // blinds
      g.fillStyle = 'rgba(5,4,6,0.5)';
      for (let y = wy + 6; y < wy + 110; y += 14) g.fillRect(wx, y, ww, 5);
      // TV glow
      glow(g, 330, 420, 520, 'rgba(90,150,255,0.45)');
      g.fillStyle = '#101318';
      g.fillRect(180, 330, 300, 190);
      const tv = g.createLinearGradient(190, 340, 470, 510);
      tv.addColorStop(0, '#a8d4ff');
      tv.addColorStop(1, '#3f6fb8');
      g.fillStyle = tv;
      g.fillRect(192, 342, 276, 166);
      g.fillStyle = 'rgba(0,0,0,0.18)';
      for (let y = 342; y < 508; y += 3) g.fillRect(192, y, 276, 1);
      g.fillStyle = '#07080a';
      g.fillRect(160, 520, 340, 60);
      // couch silhouette in front
      g.fillStyle = '#040305';
      g.beginPath();
      g.moveTo(360, H);
      g.lineTo(380, 590);
      g.quadraticCurveTo(420, 560, 520, 570);
      g.lineTo(980, 570);
      g.quadraticCurveTo(1060, 560, 1080, 600);
      g.lineTo(1100, H);
      g.fill();
      // lamp
      glow(g, 1180, 470, 140, 'rgba(255,190,110,0.45)');
      g.fillStyle = '#2d2018';
      g.beginPath();
      g.moveTo(1150, 440);
      g.lineTo(1210, 440);
      g.lineTo(1195, 400);
      g.lineTo(1165, 400);
      g.fill();
    },
    // 6: pier at sunset
    (g) => {
      sky(g, [[0, '#24183a'], [0.3, '#7d3552'], [0.5, '#f08a4b'], [0.56, '#ffd08a'], [0.56, '#8a4a3c'], [1, '#1a1217']]);
      sun(g, 420, 395, 38, '#ffe7b3', 'rgba(255,160,80,0.9)');
      // sea glitter
      for (let i = 0; i < 260; i++) {
        const y = 405 + rand() * 300;
        const x = 420 + (rand() - 0.5) * (60 + (y - 400) * 1.4);
        g.fillStyle = `rgba(255,210,140,${0.2 + rand() * 0.5})`;
        g.fillRect(x, y, 6 + rand() * 18, 1.5);
      }
      // pier deck and posts
      g.fillStyle = '#0e0809';
      g.beginPath();
      g.moveTo(560, 400);
      g.lineTo(W, 440);
      g.lineTo(W, 470);
      g.lineTo(560, 406);
      g.fill();
      g.fillRect(560, 380, W - 560, 22);
      for (let x = 570; x < W; x += 26) g.fillRect(x, 400, 4, 40 + (x - 560) * 0.08);
      // ferris wheel
      g.strokeStyle = '#0e0809';
      g.lineWidth = 3;
      g.beginPath();
      g.arc(980, 290, 90, 0, Math.PI * 2);
      for (let i = 0; i < 12; i++) {
        const a = (i / 12) * Math.PI * 2;
        g.moveTo(980, 290);
        g.lineTo(980 + Math.cos(a) * 90, 290 + Math.sin(a) * 90);
      }
      g.moveTo(940, 382);
      g.lineTo(980, 290);
      g.lineTo(1020, 382);
      g.stroke();
      for (let i = 0; i < 12; i++) {
        const a = (i / 12) * Math.PI * 2;
        g.fillStyle = 'rgba(255,214,150,0.9)';
        g.fillRect(980 + Math.cos(a) * 90 - 3, 290 + Math.sin(a) * 90 - 3, 6, 6);
      }
      // beach
      g.fillStyle = '#120b0d';
      g.beginPath();
      g.moveTo(0, H);
      g.lineTo(0, 610);
      g.quadraticCurveTo(300, 585, 700, 640);
      g.lineTo(720, H);
      g.fill();
      palm(g, 90, 640, 460, 0.12, '#0a0607');
      palm(g, 260, 630, 340, -0.09, '#0a0607');
    },
  ];

  const stills = scenes.map((draw, i) => {
    seed = 7919 * (i + 1);
    const [c, g] = canvas(W, H);
    draw(g);
    grainAndVignette(g);
    return c.toDataURL('image/webp', 0.82);
  });

  // Emblem: a black shield with a gold rim carrying a cream monogram.
  {
    const [c, g] = canvas(128, 126);
    const shield = new Path2D();
    shield.moveTo(64, 5);
    shield.bezierCurveTo(84, 15, 104, 17, 119, 15);
    shield.bezierCurveTo(121, 62, 110, 98, 64, 121);
    shield.bezierCurveTo(18, 98, 7, 62, 9, 15);
    shield.bezierCurveTo(24, 17, 44, 15, 64, 5);
    shield.closePath();
    const rim = g.createLinearGradient(0, 0, 0, 126);
    rim.addColorStop(0, '#f3dca8');
    rim.addColorStop(0.48, '#d6b06a');
    rim.addColorStop(1, '#8f6d33');
    g.fillStyle = rim;
    g.fill(shield);
    g.save();
    g.translate(64, 64);
    g.scale(0.86, 0.86);
    g.translate(-64, -64);
    g.fillStyle = '#070605';
    g.fill(shield);
    g.restore();
    g.save();
    g.translate(64, 64);
    g.scale(0.8, 0.8);
    g.translate(-64, -64);
    g.strokeStyle = 'rgba(214,176,106,0.55)';
    g.lineWidth = 1.4;
    g.stroke(shield);
    g.restore();
    // The monogram is drawn as strokes of one even weight, not set in the
    // display face: its hairlines vanish at 16 px and its small V read as a stub.
    // R and V share a cap height; the V sits in gold beside the cream R.
    g.lineJoin = 'miter';
    g.lineCap = 'butt';
    g.lineWidth = 9;
    g.strokeStyle = '#efe6d3';
    g.beginPath();
    g.moveTo(29, 92);
    g.lineTo(29, 40);
    g.lineTo(42, 40);
    g.arc(42, 52.5, 12.5, -Math.PI / 2, Math.PI / 2);
    g.lineTo(29, 65);
    g.moveTo(40, 65);
    g.lineTo(56, 92);
    g.stroke();
    g.strokeStyle = '#e3bd72';
    g.beginPath();
    g.moveTo(67, 40);
    g.lineTo(82, 90);
    g.lineTo(97, 40);
    g.stroke();
    return { stills, mark: c.toDataURL('image/png') };
  }
}

async function main() {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage();
    const res = await page.evaluate(
      `(${paint.toString()})()`);
    const decode = (u) => Buffer.from(u.slice(u.indexOf(',') + 1), 'base64');
    for (const [i, u] of res.stills.entries()) {
      if (!u.startsWith('data:image/webp')) throw new Error('no WebP encoder');
      await writeFile(path.join(assets, `still_0${i + 1}.webp`), decode(u));
    }
    await writeFile(path.join(assets, 'mark.png'), decode(res.mark));
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(`make-images: ${e.message}`);
  process.exit(1);
});
