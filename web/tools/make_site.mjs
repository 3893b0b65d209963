// Puts the site together from the emscripten output and the page's files:
//   node make_site.mjs CORE_DIR SOURCE_DIR OUT_DIR PAGE_FILE...
// CORE_DIR holds the loader pcx.js and pcx.wasm that emscripten made.
// OUT_DIR gets pcx.wasm, the loader as an ES module (pcx_core.mjs), pcx.js,
// the page's files, and pcx-page.js: the loader, pcx.js and pcx.wasm in one
// classic script that sets globalThis.PCX, for the page, which must also run
// from file:// where browsers load neither ES modules nor .wasm files.
import fs from 'node:fs';
import path from 'node:path';

const [coreDir, sourceDir, outDir, ...pageFiles] = process.argv.slice(2);
fs.mkdirSync(outDir, { recursive: true });

const loader = fs.readFileSync(path.join(coreDir, 'pcx.js'), 'utf8');
const wasm = fs.readFileSync(path.join(coreDir, 'pcx.wasm'));
const api = fs.readFileSync(path.join(sourceDir, 'pcx.js'), 'utf8');

fs.writeFileSync(path.join(outDir, 'pcx.wasm'), wasm);
fs.writeFileSync(path.join(outDir, 'pcx_core.mjs'), `${loader}\nexport default createPcxCore;\n`);
fs.writeFileSync(path.join(outDir, 'pcx.js'), api);

// pcx.js as plain script: its one import is the loader above it, its exports
// become PCX's fields, and import.meta (a module's only) is never reached
// there, since the program's bytes are handed over.
function replaceExactly(text, pattern, replacement, expected) {
  const found = text.match(pattern) || [];
  if (expected !== undefined && found.length !== expected) {
    throw new Error(`pcx.js: expected ${expected} of ${pattern}, found ${found.length}`);
  }
  return text.replace(pattern, replacement);
}
let plain = replaceExactly(api, /^import createPcxCore from '\.\/pcx_core\.mjs';$/gm, '', 1);
const exported = [...plain.matchAll(/^export (?:async function|function|class|const) (\w+)/gm)].map((m) => m[1]);
plain = replaceExactly(plain, /^export /gm, '', exported.length);
plain = replaceExactly(plain, /import\.meta\.url/g, 'document.baseURI');

const page = `// Made by make_site.mjs from pcx.js and emscripten's output; do not edit.
(function () {
'use strict';
${loader}
${plain}
const wasmBase64 = '${wasm.toString('base64')}';
const PCX = { ${exported.join(', ')} };
PCX.init({ wasmBinary: Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0)) });
globalThis.PCX = PCX;
})();
`;
fs.writeFileSync(path.join(outDir, 'pcx-page.js'), page);

for (const f of pageFiles) fs.copyFileSync(path.join(sourceDir, f), path.join(outDir, f));
