// The test files and what the native pcx command makes of each: the
// `pcx info --json` object and, for files it opens, the hash of its pixels
// as RGB (pcx convert --mode rgb to PPM). Shared by the Node and the
// browser tests.
import { execFileSync, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const site = process.env.PCX_SITE;
export const native = process.env.PCX_NATIVE;

export function corpusFiles() {
  const files = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const name of fs.readdirSync(dir).sort()) {
      const p = path.join(dir, name);
      if (fs.statSync(p).isDirectory()) walk(p);
      else if (!/\.(md|txt)$/i.test(name)) files.push(p);
    }
  };
  for (const dir of (process.env.PCX_CORPUS || '').split(';').filter(Boolean)) walk(dir);
  return files;
}

export function sha256(bytes) {
  return crypto.createHash('sha256').update(bytes).digest('hex');
}

// RGB bytes of RGBA pixels.
export function rgbOf(rgba) {
  const rgb = Buffer.alloc((rgba.length / 4) * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4, o += 3) {
    rgb[o] = rgba[i]; rgb[o + 1] = rgba[i + 1]; rgb[o + 2] = rgba[i + 2];
  }
  return rgb;
}

function ppmPixels(file) {
  const b = fs.readFileSync(file);
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(b.subarray(0, 64).toString('latin1'));
  if (!header) throw new Error(`${file} is not an 8-bit PPM`);
  return { width: +header[1], height: +header[2], rgb: b.subarray(header[0].length) };
}

// What the native command says about file.
export function nativeResult(file) {
  const info = JSON.parse(spawnSync(native, ['info', '--json', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).stdout);
  const result = { file, info };
  if (info.opens) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pcx-web-test-'));
    try {
      const out = path.join(dir, 'out.ppm');
      execFileSync(native, ['convert', '-q', '--mode', 'rgb', file, out], { stdio: 'ignore' });
      const ppm = ppmPixels(out);
      Object.assign(result, { width: ppm.width, height: ppm.height, rgbHash: sha256(ppm.rgb) });
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
  return result;
}

// The info without the file's name, which each side gives its own way.
export function withoutName(info) {
  const { file, ...rest } = info;
  return rest;
}
