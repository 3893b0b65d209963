// pcx.js under Node against the native command: the same pixels and the
// same info for every test file and for each page of a DCX file, the same
// reason for every file it refuses, and saving then reopening gives the
// pixels back.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import test from 'node:test';

import { corpusFiles, native, nativeResult, rgbOf, sha256, site, withoutName } from './fixtures.mjs';

const pcx = await import(path.join(site, 'pcx.js'));
await pcx.init({ wasmBinary: fs.readFileSync(path.join(site, 'pcx.wasm')) });

const files = corpusFiles();

test('there are test files, some that open and some that do not', () => {
  const results = files.map(nativeResult);
  assert.ok(results.some((r) => r.info.opens));
  assert.ok(results.some((r) => !r.info.opens));
});

for (const file of files) {
  const expected = nativeResult(file);
  const name = path.basename(file);
  test(`${name}: the same as the native command`, async () => {
    const bytes = fs.readFileSync(file);
    if (!expected.info.opens) {
      await assert.rejects(pcx.open(bytes, { name: file }), (e) => {
        assert.equal(e.name, 'PcxError');
        assert.equal(e.message, expected.info.error);
        assert.deepEqual(withoutName(e.info), withoutName(expected.info));
        return true;
      });
      return;
    }
    const image = await pcx.open(bytes, { name: file });
    assert.equal(image.width, expected.width);
    assert.equal(image.height, expected.height);
    assert.equal(sha256(rgbOf(image.rgba)), expected.rgbHash);
    assert.deepEqual(withoutName(image.info), withoutName(expected.info));
    assert.deepEqual(image.warnings, expected.info.warnings);
    assert.equal(image.info.file, file);
  });

  if (!expected.info.opens) continue;
  test(`${name}: saved and reopened, the same pixels`, async () => {
    const image = await pcx.open(fs.readFileSync(file));
    const fromRgba = await pcx.save(image.rgba, image.width, image.height);
    const back = await pcx.open(fromRgba);
    assert.equal(sha256(rgbOf(back.rgba)), sha256(rgbOf(image.rgba)));
    if (image.indices) {
      const fromIndices = await pcx.save(image.indices, image.width, image.height, { palette: image.palette });
      assert.equal(fromIndices.mode, 'indexed');
      const again = await pcx.open(fromIndices);
      // Indices are kept, except that the host merges a palette's trailing
      // run of one colour into one entry.
      const distinct = new Set(image.palette.map(String)).size === image.palette.length;
      if (distinct) assert.deepEqual(again.indices, image.indices);
      assert.equal(sha256(rgbOf(again.rgba)), sha256(rgbOf(image.rgba)));
    }
  });
}

// A small picture with its expected kind under each mode.
function picture(width, height, color) {
  const rgba = new Uint8Array(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) rgba.set([...color(x, y), 255], (y * width + x) * 4);
  }
  return rgba;
}

const pictures = [
  { name: 'black and white', make: (x, y) => ((x + y) % 3 ? [0, 0, 0] : [255, 255, 255]), auto: 'bitmap' },
  { name: 'greys', make: (x, y) => [x * 9 % 256, x * 9 % 256, x * 9 % 256].map((v) => (v + y) % 256), auto: 'gray' },
  { name: 'five colours', make: (x) => [[255, 0, 0], [0, 255, 0], [0, 0, 255], [9, 9, 9], [200, 100, 50]][x % 5],
    auto: 'indexed' },
  { name: 'many colours', make: (x, y) => [x * 7 % 256, y * 5 % 256, (x * y) % 256], auto: 'rgb' },
];

for (const p of pictures) {
  test(`${p.name}: the automatic kind is ${p.auto} and keeps every pixel`, async () => {
    const rgba = picture(37, 23, p.make);
    const file = await pcx.save(rgba, 37, 23);
    assert.equal(file.mode, p.auto);
    const back = await pcx.open(file);
    assert.equal(back.kind, p.auto);
    assert.deepEqual(rgbOf(back.rgba), rgbOf(rgba));
  });
}

test('every mode can be asked for, and RGB keeps the pixels', async () => {
  const rgba = picture(20, 10, (x, y) => [x * 12, y * 25, 128]);
  for (const mode of ['bitmap', 'gray', 'indexed', 'rgb']) {
    const file = await pcx.save(rgba, 20, 10, { mode });
    assert.equal(file.mode, mode);
    assert.equal((await pcx.open(file)).kind, mode);
  }
  assert.deepEqual(rgbOf((await pcx.open(await pcx.save(rgba, 20, 10, { mode: 'rgb' }))).rgba), rgbOf(rgba));
});

test('a translucent picture is saved without its alpha, with a warning', async () => {
  const rgba = picture(4, 4, () => [10, 20, 30]);
  rgba[3] = 128;
  const file = await pcx.save(rgba, 4, 4, { mode: 'rgb' });
  assert.deepEqual(file.warnings, ['the alpha channel was dropped']);
  assert.deepEqual(await pcx.save(picture(4, 4, () => [1, 2, 3]), 4, 4).then((f) => f.warnings), []);
});

test('too many colours for an indexed file is refused in words', async () => {
  const rgba = picture(300, 1, (x) => [x % 256, x >> 8, 0]);
  await assert.rejects(pcx.save(rgba, 300, 1, { mode: 'indexed' }), /more than 256 colours/);
});

test('bad arguments are refused before anything is saved', async () => {
  await assert.rejects(pcx.save(new Uint8Array(10), 2, 2), RangeError);
  await assert.rejects(pcx.save(new Uint8Array(16), 2, 2, { mode: 'sepia' }), RangeError);
  await assert.rejects(pcx.save(new Uint8Array(0), 0, 0), RangeError);
});

test('a file cut short opens with the rest filled in and says so', async () => {
  const whole = fs.readFileSync(files.find((f) => nativeResult(f).info.opens && fs.statSync(f).size > 2000));
  const image = await pcx.open(whole.subarray(0, 600));
  assert.ok(image.warnings.includes('the image data end early; the rest of the image is filled in'));
});

test('the about box is drawn by the module: a framed window with its texts', async () => {
  const box = await pcx.about();
  assert.ok(box.width > 100 && box.height > 100);
  assert.equal(box.rgba.length, box.width * box.height * 4);
  const dark = (x, y) => box.rgba[(y * box.width + x) * 4] < 128;
  assert.ok(dark(0, 0) && dark(box.width - 1, box.height - 1), 'the frame');
  assert.ok(box.texts.some((t) => t.text === 'OK' && t.centered));
  assert.ok(box.texts.some((t) => /PCX/.test(t.text)));
});

test('a DCX file opens page by page, with the native command\'s pixels and info', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pcx-web-dcx-'));
  try {
    const pages = files.filter((f) => /\.pcx$/i.test(f) && nativeResult(f).info.opens).slice(0, 3);
    assert.ok(pages.length >= 2);
    const dcx = path.join(dir, 'pages.dcx');
    execFileSync(native, ['convert', '-q', ...pages, '-o', dcx], { stdio: 'ignore' });
    const bytes = fs.readFileSync(dcx);
    const info = JSON.parse(execFileSync(native, ['info', '--json', dcx], { encoding: 'utf8' }));
    assert.equal(info.pageCount, pages.length);
    for (let page = 1; page <= pages.length; page++) {
      const out = path.join(dir, `page${page}.ppm`);
      execFileSync(native, ['convert', '-q', '--mode', 'rgb', dcx, '--page', String(page), out], { stdio: 'ignore' });
      const ppm = fs.readFileSync(out);
      const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.subarray(0, 64).toString('latin1'));
      const image = await pcx.open(bytes, { name: dcx, page });
      assert.equal(image.page, page);
      assert.equal(image.pageCount, pages.length);
      assert.equal(image.width, +header[1]);
      assert.equal(image.height, +header[2]);
      assert.equal(sha256(rgbOf(image.rgba)), sha256(ppm.subarray(header[0].length)));
      assert.deepEqual(withoutName(image.info), withoutName(info));
      assert.deepEqual(image.warnings, info.pages[page - 1].warnings);
    }
    await assert.rejects(pcx.open(bytes, { page: pages.length + 1 }), (e) => {
      assert.equal(e.name, 'PcxError');
      assert.match(e.message, new RegExp(`has no page ${pages.length + 1}`));
      return true;
    });
    await assert.rejects(pcx.open(fs.readFileSync(pages[0]), { page: 2 }), /has no page 2: it has one page/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
