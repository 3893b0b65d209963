// The page: opens the files the user drops or picks, shows one at a time
// with its header fields, warnings and palette, and saves it as PNG or PCX.
// PCX files go through the module (PCX, from pcx-page.js); other pictures
// through the browser's own decoders.
(function () {
  'use strict';

  const $ = (id) => document.getElementById(id);
  const files = [];  // {name, image?, error?, info?}
  let current = -1;

  function isPcx(bytes) {
    // A PCX file starts with 10, a DCX file (PCX pages) with B1 68 DE 3A;
    // PNG, JPEG, GIF, BMP and WebP do not.
    const dcx = [0xb1, 0x68, 0xde, 0x3a];
    return (bytes.length > 0 && bytes[0] === 10) || (bytes.length >= 4 && dcx.every((b, i) => bytes[i] === b));
  }

  // Opens page of a PCX or DCX file into entry; rows go straight into the
  // canvas's pixels as they are decoded.
  async function openPage(entry, page) {
    let imageData = null;
    const image = await PCX.open(entry.bytes, {
      name: entry.name,
      page,
      target: (w, h) => (imageData = new ImageData(w, h)).data,
    });
    image.imageData = imageData;
    entry.image = image;
    entry.info = image.info;
  }

  // The image as the browser decodes it, RGBA in an ImageData.
  async function decodePicture(blob) {
    const bitmap = await createImageBitmap(blob, { premultiplyAlpha: 'none', colorSpaceConversion: 'none' });
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d');
    ctx.drawImage(bitmap, 0, 0);
    const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width: data.width, height: data.height, kind: 'picture', rgba: data.data, imageData: data, warnings: [] };
  }

  async function openFile(file) {
    const entry = { name: file.name };
    const start = performance.now();
    try {
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (isPcx(bytes)) {
        entry.bytes = bytes;
        await openPage(entry, 1);
      } else {
        entry.image = await decodePicture(file);
      }
    } catch (e) {
      entry.error = e.message || String(e);
      entry.info = e.info || null;
    }
    entry.openMs = performance.now() - start;
    return entry;
  }

  async function openFiles(list) {
    const first = files.length;
    for (const file of list) {
      const entry = await openFile(file);
      files.push(entry);
      addListItem(entry, files.length - 1);
    }
    if (files.length > first) select(first);
    document.body.dataset.opened = String(files.length);
  }

  function addListItem(entry, index) {
    const li = document.createElement('li');
    li.id = `file-${index}`;
    li.setAttribute('role', 'option');
    li.textContent = entry.name;
    if (entry.error) {
      li.classList.add('failed');
      li.title = entry.error;
    }
    li.addEventListener('click', () => select(index));
    $('file-list').appendChild(li);
  }

  function select(index) {
    if (index < 0 || index >= files.length) return;
    current = index;
    for (const li of $('file-list').children) li.setAttribute('aria-selected', String(li.id === `file-${index}`));
    $('file-list').setAttribute('aria-activedescendant', `file-${index}`);
    show(files[index]);
  }

  function show(entry) {
    $('viewer').hidden = false;
    $('file-title').textContent = entry.name;
    $('file-error').hidden = !entry.error;
    $('file-error').textContent = entry.error ? `This file cannot be opened: ${entry.error}` : '';
    $('file-body').hidden = !!entry.error && !entry.info;
    $('save-status').textContent = '';
    const canvas = $('canvas');
    const image = entry.image;
    $('preview').hidden = !image;
    $('preview-controls').hidden = !image;
    $('save-form').hidden = !image;
    if (image) {
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext('2d').putImageData(image.imageData, 0, 0);
      canvas.dataset.width = image.width;
      canvas.dataset.height = image.height;
    }
    showPages(entry);
    showWarnings(image ? image.warnings : (entry.info && entry.info.warnings) || []);
    showFields(entry);
    showPalette(image && image.palette);
    document.body.dataset.shown = entry.name;
  }

  // A DCX file's pages: a choice of the one shown.
  function showPages(entry) {
    const count = entry.image ? entry.image.pageCount : 1;
    $('page-control').hidden = count <= 1;
    if (count <= 1) return;
    const select = $('page-select');
    select.replaceChildren(...Array.from({ length: count }, (_, i) => new Option(`${i + 1} of ${count}`, String(i + 1))));
    select.value = String(entry.image.page);
  }

  async function showPage(page) {
    const entry = files[current];
    if (!entry || !entry.bytes) return;
    try {
      await openPage(entry, page);
    } catch (e) {
      $('save-status').textContent = `Page ${page} cannot be opened: ${e.message || e}`;
      showPages(entry);
      return;
    }
    show(entry);
  }

  function showWarnings(warnings) {
    const ul = $('warnings');
    ul.replaceChildren(...warnings.map((w) => {
      const li = document.createElement('li');
      li.textContent = w;
      return li;
    }));
  }

  function fieldRows(entry) {
    const image = entry.image;
    let info = entry.info;
    if (!info) return image ? [['size', `${image.width} × ${image.height} pixels`], ['kind', 'picture (not PCX)']] : [];
    const rows = [];
    if (info.pages) {
      // A DCX file: the fields of the page shown, which is a PCX file.
      const page = info.pages[(image ? image.page : 1) - 1];
      rows.push(['pages', `${info.pageCount} (DCX, ${info.fileLength} bytes); page ${page.page} at bytes ` +
        `${page.offset}–${page.offset + page.length - 1}`]);
      info = page;
    }
    if (info.width != null) rows.push(['size', `${info.width} × ${info.height} pixels`]);
    if (info.kind) rows.push(['kind', `${info.kind} (${info.mode} image)`]);
    if (info.palette) rows.push(['palette', `${info.palette.source} (${info.palette.count} colours)`]);
    if (info.resolution) rows.push(['resolution', `${info.resolution.x} × ${info.resolution.y} dpi`]);
    rows.push(['file', `${info.fileLength} bytes`]);
    if (info.sections) {
      const s = info.sections;
      let text = 'header 0–127';
      text += s.data.length > 0 ? `, data ${s.data.offset}–${s.data.offset + s.data.length - 1}` : ', no data';
      if (s.palette) text += `, palette ${s.palette.offset}–${s.palette.offset + s.palette.length - 1}`;
      rows.push(['sections', text]);
    }
    if (info.header) {
      for (const [key, value] of Object.entries(info.header)) {
        if (key !== 'colorMap') rows.push([key, String(value)]);
      }
    }
    return rows;
  }

  function showFields(entry) {
    const body = $('fields').tBodies[0];
    body.replaceChildren(...fieldRows(entry).map(([key, value]) => {
      const tr = document.createElement('tr');
      const th = document.createElement('th');
      th.scope = 'row';
      th.textContent = key;
      const td = document.createElement('td');
      td.textContent = value;
      tr.append(th, td);
      return tr;
    }));
  }

  function hex(c) {
    return '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
  }

  function showPalette(palette) {
    $('palette-area').hidden = !palette;
    $('palette').replaceChildren(...(palette || []).map((c, i) => {
      const swatch = document.createElement('span');
      swatch.className = 'swatch';
      swatch.setAttribute('role', 'listitem');
      swatch.style.backgroundColor = hex(c);
      swatch.title = `${i}: ${hex(c)}`;
      swatch.setAttribute('aria-label', `colour ${i}: ${hex(c)}`);
      return swatch;
    }));
  }

  function baseName(name) {
    return name.replace(/\.[^./]*$/, '') || 'image';
  }

  // The shown image as a file: PNG through the canvas, PCX through the module
  // (palette images keep their indices).
  async function exportBlob(format, mode) {
    const entry = files[current];
    const image = entry && entry.image;
    if (!image) throw new Error('no image is shown');
    if (format === 'png') {
      return new Promise((resolve, reject) =>
        $('canvas').toBlob((b) => (b ? resolve(b) : reject(new Error('the browser could not make a PNG'))), 'image/png'));
    }
    const keepIndices = image.indices && (mode === 'auto' || mode === 'indexed');
    const bytes = keepIndices
      ? await PCX.save(image.indices, image.width, image.height, { mode, palette: image.palette })
      : await PCX.save(image.rgba, image.width, image.height, { mode });
    const blob = new Blob([bytes], { type: 'image/x-pcx' });
    blob.pcxMode = bytes.mode;
    blob.warnings = bytes.warnings;
    return blob;
  }

  async function download(format) {
    const status = $('save-status');
    const mode = $('save-mode').value;
    status.textContent = 'Saving…';
    try {
      const blob = await exportBlob(format, mode);
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      const image = files[current].image;
      const page = image && image.pageCount > 1 ? `-${image.page}` : '';
      a.download = `${baseName(files[current].name)}${page}.${format}`;
      document.body.appendChild(a);
      a.click();
      a.remove();
      setTimeout(() => URL.revokeObjectURL(a.href), 10000);
      const notes = blob.warnings && blob.warnings.length ? ` (${blob.warnings.join('; ')})` : '';
      status.textContent = `Saved ${a.download}${blob.pcxMode ? `, a ${blob.pcxMode} PCX file` : ''}, ${blob.size} bytes${notes}.`;
    } catch (e) {
      status.textContent = `Not saved: ${e.message || e}`;
    }
  }

  async function showAbout() {
    const picture = await PCX.about();
    const canvas = $('about-canvas');
    canvas.width = picture.width;
    canvas.height = picture.height;
    canvas.getContext('2d').putImageData(new ImageData(picture.rgba, picture.width, picture.height), 0, 0);
    $('about-dialog').showModal();
  }

  function onListKey(event) {
    const moves = { ArrowDown: 1, ArrowRight: 1, ArrowUp: -1, ArrowLeft: -1 };
    if (event.key in moves) {
      select(Math.min(Math.max(current + moves[event.key], 0), files.length - 1));
      event.preventDefault();
    } else if (event.key === 'Home' || event.key === 'End') {
      select(event.key === 'Home' ? 0 : files.length - 1);
      event.preventDefault();
    }
  }

  function setUp() {
    const input = $('file-input');
    input.addEventListener('change', () => {
      openFiles(Array.from(input.files)).finally(() => { input.value = ''; });
    });
    const zone = $('drop-zone');
    for (const type of ['dragenter', 'dragover']) {
      zone.addEventListener(type, (e) => { e.preventDefault(); zone.classList.add('dragging'); });
    }
    zone.addEventListener('dragleave', () => zone.classList.remove('dragging'));
    zone.addEventListener('drop', (e) => {
      e.preventDefault();
      zone.classList.remove('dragging');
      openFiles(Array.from(e.dataTransfer.files));
    });
    // Files dropped anywhere else would make the browser leave the page.
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => e.preventDefault());
    $('file-list').addEventListener('keydown', onListKey);
    for (const radio of document.querySelectorAll('input[name=zoom]')) {
      radio.addEventListener('change', () => { $('preview').className = radio.value; });
    }
    $('page-select').addEventListener('change', () => showPage(Number($('page-select').value)));
    $('save-pcx').addEventListener('click', () => download('pcx'));
    $('save-png').addEventListener('click', () => download('png'));
    $('about-button').addEventListener('click', () => {
      showAbout().catch((e) => { $('save-status').textContent = `The about box could not be shown: ${e.message}`; });
    });
    document.body.dataset.ready = 'true';
  }

  // For tests and for scripts that drive the page.
  window.pcxPage = { openFiles, select, showPage, exportBlob, files };
  setUp();
})();
