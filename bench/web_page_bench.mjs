// How fast the page opens large PCX files, and how much memory that costs.
//   node bench/web_page_bench.mjs [SITE_DIR] [WIDTH HEIGHT]
// SITE_DIR: the built site (build-web/web/site). Makes photo-like and flat
// files of each kind at WIDTH x HEIGHT (4000 x 3000) with pcx.js, then in
// headless Chromium picks each in the page's file input and reports, median
// of 5: the page's open time (file read, decoding, rows into the ImageData),
// the time to draw it on the canvas, and the program's WebAssembly memory
// after all the opens; and the same open under Node.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { Browser } from '../web/tests/browser/chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2] || path.join(here, '..', 'build-web', 'web', 'site'));
const width = +(process.argv[3] || 4000);
const height = +(process.argv[4] || 3000);
const rounds = 5;

const pcx = await import(path.join(site, 'pcx.js'));
await pcx.init({ wasmBinary: fs.readFileSync(path.join(site, 'pcx.wasm')) });

// Deterministic pictures: smooth gradients with noise (photo-like) or large
// flat areas.
function picture(kind) {
  const rgba = new Uint8Array(width * height * 4);
  let seed = 12345;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 24) & 15;
  for (let y = 0, o = 0; y < height; y++) {
    for (let x = 0; x < width; x++, o += 4) {
      const flat = kind === 'flat';
      const r = flat ? ((x >> 7) * 40) & 255 : (x * 255 / width + noise()) & 255;
      const g = flat ? ((y >> 7) * 60) & 255 : (y * 255 / height + noise()) & 255;
      const b = flat ? (((x ^ y) >> 8) * 90) & 255 : ((x + y) * 128 / (width + height) + noise()) & 255;
      rgba[o] = r; rgba[o + 1] = g; rgba[o + 2] = b; rgba[o + 3] = 255;
    }
  }
  return rgba;
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pcx-web-bench-'));
const cases = [];
for (const look of ['photo', 'flat']) {
  const rgba = picture(look);
  for (const mode of ['rgb', 'gray', 'bitmap']) {
    const file = path.join(dir, `${look}-${mode}.pcx`);
    fs.writeFileSync(file, await pcx.save(rgba, width, height, { mode }));
    cases.push({ name: `${mode} ${look}`, file });
  }
}

const browser = await Browser.launch();
try {
  await browser.navigate(`file://${path.join(site, 'index.html')}`);
  await browser.waitUntil('document.body.dataset.ready === "true"');
  console.log(`${width} x ${height}, median of ${rounds}          page open   canvas draw   Node open   file size`);
  for (const c of cases) {
    const opens = [], draws = [], nodeOpens = [];
    const bytes = fs.readFileSync(c.file);
    for (let r = 0; r < rounds; r++) {
      const index = await browser.evaluate('window.pcxPage.files.length');
      await browser.pickFiles('#file-input', [c.file]);
      await browser.waitUntil(`window.pcxPage.files.length === ${index + 1} && document.body.dataset.shown !== undefined`);
      const t = await browser.evaluate(`(() => {
        const page = window.pcxPage;
        const entry = page.files[${index}];
        if (entry.error) throw new Error(entry.error);
        const start = performance.now();
        page.select(${index});
        document.getElementById('canvas').getContext('2d').getImageData(0, 0, 1, 1);
        const draw = performance.now() - start;
        // Keep only this image, as a user closing the others would.
        entry.image = null;
        return { open: entry.openMs, draw };
      })()`);
      opens.push(t.open);
      draws.push(t.draw);
      const start = performance.now();
      await pcx.open(bytes);
      nodeOpens.push(performance.now() - start);
    }
    console.log(`${c.name.padEnd(34)} ${median(opens).toFixed(0).padStart(7)} ms ${median(draws).toFixed(0).padStart(9)} ms`
      + ` ${median(nodeOpens).toFixed(0).padStart(8)} ms ${(bytes.length / 1e6).toFixed(1).padStart(8)} MB`);
  }
  const memory = await browser.evaluate('PCX.programMemory()');
  const image = width * height * 4;
  console.log(`program memory after ${cases.length * rounds} opens in the page: ${(memory / 1048576).toFixed(1)} MiB`
    + ` (the RGBA image alone is ${(image / 1048576).toFixed(1)} MiB; largest file ${(Math.max(...cases.map((c) => fs.statSync(c.file).size)) / 1048576).toFixed(1)} MiB)`);
  console.log(`pcx.wasm: ${fs.statSync(path.join(site, 'pcx.wasm')).size} bytes`);
} finally {
  await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
