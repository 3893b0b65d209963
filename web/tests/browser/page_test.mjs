// The page in headless Chromium, driven as a user would drive it (files
// picked in its file input, buttons clicked, keys pressed), with each
// image's pixels read back from the canvas and compared with the native
// command's.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { corpusFiles, nativeResult, native, sha256, site } from '../node/fixtures.mjs';
import { Browser } from './chromium.mjs';
import { serve } from './static_server.mjs';

const output = process.env.PCX_OUTPUT || os.tmpdir();
const files = corpusFiles();
const expected = files.map(nativeResult);
const good = expected.filter((e) => e.info.opens);
const bad = expected.filter((e) => !e.info.opens);

let browser;
let server;
const requested = [];

// The shown image's pixels as RGB, read back from the canvas.
const canvasRgb = `(() => {
  const c = document.getElementById('canvas');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let s = '';
  for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
  return btoa(s);
})()`;

async function shownHash() {
  return sha256(Buffer.from(await browser.evaluate(canvasRgb), 'base64'));
}

async function openInPage(paths) {
  const before = await browser.evaluate('window.pcxPage.files.length');
  await browser.pickFiles('#file-input', paths);
  await browser.waitUntil(`window.pcxPage.files.length === ${before + paths.length}`);
  return before;
}

async function show(index) {
  await browser.evaluate(`window.pcxPage.select(${index})`);
}

async function loadPage(url) {
  await browser.navigate(url);
  await browser.waitUntil('document.body.dataset.ready === "true"');
}

before(async () => {
  browser = await Browser.launch();
  server = await serve(site);
  browser.on((method, params) => {
    if (method === 'Network.requestWillBeSent') requested.push(params.request.url);
  });
  await browser.send('Network.enable');
  await loadPage(`${server.url}index.html`);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

test('there are files that open and files that do not', () => {
  assert.ok(good.length > 0 && bad.length > 0);
});

test('every file picked at once opens with the native pixels, or shows why not', async () => {
  const first = await openInPage(files);
  for (let i = 0; i < expected.length; i++) {
    const e = expected[i];
    await show(first + i);
    const state = await browser.evaluate(`({
      shown: document.body.dataset.shown,
      error: document.getElementById('file-error').hidden ? null : document.getElementById('file-error').textContent,
      width: document.getElementById('canvas').width, height: document.getElementById('canvas').height,
      warnings: [...document.querySelectorAll('#warnings li')].map((li) => li.textContent),
      swatches: document.querySelectorAll('#palette .swatch').length,
      paletteShown: !document.getElementById('palette-area').hidden,
    })`);
    assert.equal(state.shown, path.basename(e.file));
    if (!e.info.opens) {
      assert.equal(state.error, `This file cannot be opened: ${e.info.error}`, e.file);
      continue;
    }
    assert.equal(state.error, null, e.file);
    assert.deepEqual([state.width, state.height], [e.width, e.height], e.file);
    assert.equal(await shownHash(), e.rgbHash, e.file);
    assert.deepEqual(state.warnings, e.info.warnings, e.file);
    assert.equal(state.paletteShown, e.info.mode === 'indexed', e.file);
    if (state.paletteShown) assert.ok(state.swatches > 0 && state.swatches <= 256);
  }
});

test('after a damaged file the next file still opens', async () => {
  const first = await openInPage([bad[0].file, good[0].file]);
  await show(first + 1);
  assert.equal(await shownHash(), good[0].rgbHash);
  assert.equal(await browser.evaluate(`document.getElementById('file-list').children.length`),
    await browser.evaluate('window.pcxPage.files.length'));
});

test('saved as PCX or PNG and opened again, the same pixels', async () => {
  const first = await openInPage(good.map((e) => e.file));
  for (let i = 0; i < good.length; i++) {
    await show(first + i);
    const result = await browser.evaluate(`(async () => {
      const page = window.pcxPage;
      const shown = page.files[${first + i}].image;
      const same = (a, b) => a.length === b.length && a.every((v, k) => v === b[k]);
      const pcx = await PCX.open(new Uint8Array(await (await page.exportBlob('pcx', 'auto')).arrayBuffer()));
      const png = await createImageBitmap(await page.exportBlob('png'));
      const c = new OffscreenCanvas(png.width, png.height).getContext('2d');
      c.drawImage(png, 0, 0);
      const fromPng = c.getImageData(0, 0, png.width, png.height).data;
      return { pcx: same(pcx.rgba, shown.rgba), png: same(fromPng, shown.rgba) };
    })()`);
    assert.deepEqual(result, { pcx: true, png: true }, good[i].file);
  }
});

test('a PNG opened in the page is saved as PCX in the kind chosen', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pcx-page-'));
  try {
    const source = good.find((e) => e.info.mode === 'indexed');
    const png = path.join(dir, 'picture.png');
    execFileSync(native, ['convert', '-q', source.file, png]);
    const first = await openInPage([png]);
    await show(first);
    assert.equal(await shownHash(), source.rgbHash);
    await browser.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir }, { browserLevel: true });
    for (const mode of ['rgb', 'gray', 'auto']) {
      const saved = path.join(dir, 'picture.pcx');
      fs.rmSync(saved, { force: true });
      await browser.evaluate(`(() => {
        document.getElementById('save-mode').value = '${mode}';
        document.getElementById('save-pcx').click();
      })()`);
      await browser.waitUntil(`document.getElementById('save-status').textContent.startsWith('Saved')`);
      for (let t = 0; t < 200 && !fs.existsSync(saved); t++) await new Promise((r) => setTimeout(r, 25));
      const info = nativeResult(saved);
      assert.equal(info.info.mode, { rgb: 'RGB', gray: 'greyscale', auto: 'indexed' }[mode]);
      if (mode !== 'gray') assert.equal(info.rgbHash, source.rgbHash);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('a DCX file shows its first page, and the page chosen', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pcx-page-dcx-'));
  try {
    const pages = good.filter((e) => /\.pcx$/i.test(e.file)).slice(0, 2);
    const dcx = path.join(dir, 'pages.dcx');
    execFileSync(native, ['convert', '-q', ...pages.map((e) => e.file), '-o', dcx], { stdio: 'ignore' });
    const index = await openInPage([dcx]);
    await show(index);
    const choice = () => browser.evaluate(`({
      hidden: document.getElementById('page-control').hidden,
      options: document.getElementById('page-select').options.length,
      value: document.getElementById('page-select').value,
    })`);
    assert.deepEqual(await choice(), { hidden: false, options: 2, value: '1' });
    assert.equal(await shownHash(), pages[0].rgbHash);
    await browser.evaluate(`(() => {
      const select = document.getElementById('page-select');
      select.value = '2';
      select.dispatchEvent(new Event('change'));
    })()`);
    await browser.waitUntil(`window.pcxPage.files[${index}].image.page === 2`);
    assert.deepEqual(await choice(), { hidden: false, options: 2, value: '2' });
    assert.equal(await shownHash(), pages[1].rgbHash);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the arrow keys move between the opened files', async () => {
  await show(0);
  await browser.evaluate(`document.getElementById('file-list').focus()`);
  const key = async (k) => {
    for (const type of ['keyDown', 'keyUp']) await browser.send('Input.dispatchKeyEvent', { type, key: k, code: k });
  };
  await key('ArrowRight');
  assert.equal(await browser.evaluate(`document.body.dataset.shown`), path.basename(files[1]));
  await key('ArrowLeft');
  assert.equal(await browser.evaluate(`document.body.dataset.shown`), path.basename(files[0]));
});

test('the about box is the module\'s, drawn with its texts', async () => {
  await browser.evaluate(`document.getElementById('about-button').click()`);
  await browser.waitUntil(`document.getElementById('about-dialog').open`);
  const box = await browser.evaluate(`(() => {
    const c = document.getElementById('about-canvas');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let dark = 0;
    for (let i = 0; i < d.length; i += 4) dark += d[i] < 128;
    return { width: c.width, height: c.height, dark, corner: d[0] };
  })()`);
  assert.ok(box.width >= 200 && box.height >= 100);
  assert.equal(box.corner, 0, 'the window frame');
  // Frame and button alone are about 2,500 pixels; the texts add more.
  assert.ok(box.dark > 4000, `${box.dark} dark pixels`);
  await browser.screenshot(path.join(output, 'about.png'));
  await browser.evaluate(`document.getElementById('about-dialog').close()`);
});

test('a screenshot shows the image', async () => {
  const colourful = good.find((e) => e.info.mode === 'indexed' && e.width > 100) || good[0];
  const index = expected.indexOf(colourful);
  await show(index);
  const shot = path.join(output, 'page.png');
  await browser.screenshot(shot);
  assert.ok(fs.statSync(shot).size > 10000);
  console.log(`screenshot: ${shot}`);
});

test('the page asked for nothing but its own files', () => {
  assert.ok(requested.length > 0);
  const foreign = requested.filter((u) => !u.startsWith(server.url) && !/^(data|blob):/.test(u));
  assert.deepEqual(foreign, []);
  assert.deepEqual([...new Set(server.requests)].sort(), ['/index.html', '/page.css', '/page.js', '/pcx-page.js']);
});

test('the page works from file:// too', async () => {
  requested.length = 0;
  await loadPage(`file://${path.join(site, 'index.html')}`);
  await openInPage([good[0].file]);
  await show(0);
  assert.equal(await shownHash(), good[0].rgbHash);
  const foreign = requested.filter((u) => !u.startsWith(`file://${site}/`) && !/^(data|blob):/.test(u));
  assert.deepEqual(foreign, []);
});
