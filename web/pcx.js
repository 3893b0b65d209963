// PCX files in the browser (and Node), through the same module, Toolbox
// stand-in and hostkit as the pcx command, compiled to WebAssembly.
//
//   import * as pcx from './pcx.js';
//   const image = await pcx.open(bytes);   // {width, height, kind, palette?, indices?, rgba, warnings, info,
//                                          //  page, pageCount}
//   const file = await pcx.save(image.rgba, image.width, image.height, {mode: 'auto'});
//   const box = await pcx.about();          // {width, height, rgba, texts}
//
// pcx.wasm is fetched from beside this file on first use; call
// init({wasmBinary}) first to hand over its bytes instead (Node, file://).
import createPcxCore from './pcx_core.mjs';

// The kinds of image, by the host's numbers; files are saved as the first four.
const MODES = ['bitmap', 'gray', 'indexed', 'rgb', 'rgba'];
const SAVE_MODES = MODES.slice(0, 4);

// A file that cannot be opened: the message says why in words; info holds
// what could be read of its header (the fields of `pcx info --json`).
export class PcxError extends Error {
  constructor(message, info) {
    super(message);
    this.name = 'PcxError';
    this.info = info;
  }
}

let corePromise = null;

// Starts the program. options.wasmBinary: the bytes of pcx.wasm; otherwise
// they are fetched from options.wasmUrl or from beside this file.
export function init(options = {}) {
  if (!corePromise) {
    corePromise = (async () => {
      let wasmBinary = options.wasmBinary;
      if (!wasmBinary) {
        const url = options.wasmUrl || new URL('pcx.wasm', import.meta.url);
        const response = await fetch(url);
        if (!response.ok) throw new Error(`cannot load ${url}: ${response.status}`);
        wasmBinary = await response.arrayBuffer();
      }
      return createPcxCore({ wasmBinary: new Uint8Array(wasmBinary) });
    })();
    corePromise.catch(() => { corePromise = null; });
  }
  return corePromise;
}

// Bytes of memory the program holds (its WebAssembly memory, which only
// grows), or 0 before it has started: what a page can watch to see that
// opening a file costs the program the file and a chunk of rows, never the
// whole image.
export async function programMemory() {
  const core = corePromise ? await corePromise : null;
  return core ? core.HEAPU8.length : 0;
}

// Runs one call of the program with the routines it calls back, and takes
// over the JSON text it returns.
function call(core, handlers, invoke) {
  core.pcxCall = handlers;
  try {
    const ptr = invoke();
    if (!ptr) throw new Error('out of memory');
    const json = core.UTF8ToString(ptr);
    core._free(ptr);
    return JSON.parse(json);
  } finally {
    core.pcxCall = null;
  }
}

// Copies bytes into the program's memory for the length of fn(ptr).
function withBytes(core, bytes, fn) {
  const ptr = core._malloc(Math.max(bytes.length, 1));
  if (!ptr) throw new Error('out of memory');
  try {
    core.HEAPU8.set(bytes, ptr);
    return fn(ptr);
  } finally {
    core._free(ptr);
  }
}

function asBytes(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return new Uint8Array(data);
}

// Opens a PCX file, or a page of a DCX file (PCX pages in one file).
// bytes: ArrayBuffer or typed array. options.name names the file in info.
// options.page: the page to open, from 1 (the default). options.target(width,
// height) may supply the RGBA buffer to fill (an ImageData's data, so rows go
// straight into the canvas's pixels); by default a Uint8ClampedArray is made.
// Rejects with a PcxError when the file, or its page, cannot be opened. The
// info of a DCX file lists every page (pageCount, pages: each with the
// fields of a PCX file's info); warnings are the opened page's.
export async function open(bytes, options = {}) {
  const core = await init();
  const input = asBytes(bytes);
  let image = null;
  const handlers = {
    begin(width, height, mode, paletteSize, palettePtr) {
      const kind = MODES[mode];
      const rgba = options.target ? options.target(width, height) : new Uint8ClampedArray(width * height * 4);
      image = { width, height, kind, rgba };
      if (kind === 'indexed') {
        image.palette = Array.from({ length: paletteSize }, (_, i) =>
          Array.from(core.HEAPU8.subarray(palettePtr + 3 * i, palettePtr + 3 * i + 3)));
        image.indices = new Uint8Array(width * height);
      }
    },
    rows(top, count, rgbaPtr, indicesPtr) {
      const w = image.width;
      image.rgba.set(core.HEAPU8.subarray(rgbaPtr, rgbaPtr + count * w * 4), top * w * 4);
      if (indicesPtr) image.indices.set(core.HEAPU8.subarray(indicesPtr, indicesPtr + count * w), top * w);
    },
  };
  const name = new TextEncoder().encode(`${options.name || ''}\0`);
  const page = options.page === undefined ? 1 : options.page;
  if (!Number.isInteger(page) || page < 1) throw new RangeError(`no page ${page}: pages are numbered from 1`);
  const info = withBytes(core, input, (ptr) => withBytes(core, name, (namePtr) =>
    call(core, handlers, () => core._pcx_web_open(ptr, input.length, namePtr, page))));
  const shown = info.pages ? info.pages[page - 1] : info;
  if (!shown || !shown.opens) throw new PcxError(shown ? shown.error : info.error, info);
  image.warnings = shown.warnings;
  image.info = info;
  image.page = page;
  image.pageCount = info.pages ? info.pageCount : 1;
  return image;
}

// Saves pixels as a PCX file and resolves to its bytes (a Uint8Array, with
// .mode: the kind saved and .warnings). pixels: RGBA (4 bytes a pixel) or,
// with options.palette ([[r, g, b], ...]), palette indices (1 byte a pixel).
// options.mode: 'auto' (the default: the kind that keeps every pixel),
// 'bitmap', 'gray', 'indexed' or 'rgb'. options.dpi: the resolution.
export async function save(pixels, width, height, options = {}) {
  const core = await init();
  const data = asBytes(pixels);
  const palette = options.palette || null;
  const perPixel = palette ? 1 : 4;
  if (!(width > 0 && height > 0) || data.length < width * height * perPixel) {
    throw new RangeError(`${width} x ${height} pixels need ${width * height * perPixel} bytes, not ${data.length}`);
  }
  const mode = options.mode && options.mode !== 'auto' ? SAVE_MODES.indexOf(options.mode) : -1;
  if (options.mode && options.mode !== 'auto' && mode < 0) throw new RangeError(`unknown mode '${options.mode}'`);
  let file = null;
  const handlers = {
    supply(top, count, outPtr) {
      const row = width * perPixel;
      core.HEAPU8.set(data.subarray(top * row, (top + count) * row), outPtr);
    },
    bytes(ptr, size) {
      file = core.HEAPU8.slice(ptr, ptr + size);
    },
  };
  const table = new Uint8Array(palette ? palette.length * 3 : 0);
  if (palette) palette.forEach((c, i) => table.set(c.slice(0, 3), 3 * i));
  const result = withBytes(core, table, (tablePtr) =>
    call(core, handlers, () =>
      core._pcx_web_save(width, height, palette ? 1 : 0, tablePtr, palette ? palette.length : 0, mode,
        options.dpi || 0)));
  if (!result.ok) throw new PcxError(result.error, null);
  file.mode = result.mode;
  file.warnings = result.warnings;
  return file;
}

// The module's about box, drawn through its about selector and the QuickDraw
// stand-in: {width, height, rgba, texts: [{text, box, centered}]}. The
// stand-in has no fonts: where a canvas is at hand the texts are set into
// the picture in the browser's monospace font, else they come only as
// texts for the caller to set.
export async function about() {
  const core = await init();
  let rgb = null;
  const result = call(core, { bytes(ptr, size) { rgb = core.HEAPU8.slice(ptr, ptr + size); } },
    () => core._pcx_web_about());
  if (!result.ok) throw new PcxError(result.error, null);
  const { width, height, texts } = result;
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, o = 0; i < rgb.length; i += 3, o += 4) {
    rgba[o] = rgb[i]; rgba[o + 1] = rgb[i + 1]; rgba[o + 2] = rgb[i + 2]; rgba[o + 3] = 255;
  }
  const picture = { width, height, rgba, texts, textSet: false };
  if (typeof OffscreenCanvas === 'function') setTexts(picture);
  return picture;
}

// Sets the about box's texts into its picture: each wrapped into its box,
// button titles centred.
function setTexts(picture) {
  const canvas = new OffscreenCanvas(picture.width, picture.height);
  const ctx = canvas.getContext('2d');
  ctx.putImageData(new ImageData(picture.rgba, picture.width, picture.height), 0, 0);
  ctx.fillStyle = '#000';
  ctx.font = '12px monospace';
  ctx.textBaseline = 'top';
  const lineHeight = 15;
  for (const { text, box, centered } of picture.texts) {
    const width = box.right - box.left;
    if (centered) {
      ctx.textAlign = 'center';
      ctx.fillText(text, box.left + width / 2, box.top + (box.bottom - box.top - 12) / 2, width);
      continue;
    }
    ctx.textAlign = 'left';
    let y = box.top;
    for (const line of wrap(ctx, text, width)) {
      if (y + lineHeight > box.bottom + 2) break;
      ctx.fillText(line, box.left, y);
      y += lineHeight;
    }
  }
  picture.rgba = ctx.getImageData(0, 0, picture.width, picture.height).data;
  picture.textSet = true;
}

function wrap(ctx, text, width) {
  const lines = [];
  for (const paragraph of text.split('\n')) {
    let line = '';
    for (const word of paragraph.split(' ')) {
      const next = line ? `${line} ${word}` : word;
      if (line && ctx.measureText(next).width > width) {
        lines.push(line);
        line = word;
      } else {
        line = next;
      }
    }
    lines.push(line);
  }
  return lines;
}
