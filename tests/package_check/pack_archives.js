// Packs the sample app packages that the package check reads, with the real
// packer's command line: node pack_archives.js OUT_DIR ASAR_CLI
// Each archive OUT_DIR/<name>.asar is packed from OUT_DIR/trees/<name>.
'use strict';
const childProcess = require('child_process');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [outDir, asarCli] = process.argv.slice(2);
if (!outDir || !asarCli) {
  console.error('usage: node pack_archives.js OUT_DIR ASAR_CLI');
  process.exit(2);
}

// Deterministic bytes, so that rebuilds give the same archives.
function bytes(length, seed) {
  const out = Buffer.alloc(length);
  let block = Buffer.alloc(0);
  for (let i = 0, n = 0; i < length; i++) {
    if (i % 32 === 0) block = crypto.createHash('sha256').update(`${seed}:${n++}`).digest();
    out[i] = block[i % 32];
  }
  return out;
}

const locales = 'webview/assets/locales';
const common = {
  'package.json': '{"name":"openai-codex-electron","main":".vite/build/main.js"}\n',
  '.vite/build/main.js': 'require("electron");\n',
  'webview/index.html': '<!doctype html><div id="root"></div>\n',
  'webview/assets/index-4f1c2a.js': 'console.log("app");\n',
};

const archives = {
  // The shape of a current app package: a gzip catalog per language.
  'standard': {files: {
    ...common,
    [`${locales}/en-US.json`]: bytes(3000, 'en'),
    [`${locales}/zh-CN.3f2a9c1d.codex-gzip`]: bytes(4096, 'zh-CN'),
    [`${locales}/zh-TW.8e1b2c3d.codex-gzip`]: bytes(4096, 'zh-TW'),
    [`${locales}/ja-JP.77aa0b12.codex-gzip`]: bytes(2048, 'ja'),
  }},
  // An older package: plain JSON catalogs.
  'json-catalog': {files: {
    ...common,
    [`${locales}/en-US.json`]: bytes(2000, 'en'),
    [`${locales}/zh-CN.json`]: bytes(2000, 'zh-CN'),
  }},
  'other-languages': {files: {
    ...common,
    [`${locales}/en-US.json`]: bytes(2000, 'en'),
    [`${locales}/zh-TW.8e1b2c3d.codex-gzip`]: bytes(4096, 'zh-TW'),
    [`${locales}/zh-HK.json`]: bytes(2000, 'zh-HK'),
  }},
  // The zh-CN catalog stays beside the archive (app.asar.unpacked).
  'unpacked-catalog': {unpack: 'zh-CN*', files: {
    ...common,
    [`${locales}/en-US.json`]: bytes(2000, 'en'),
    [`${locales}/zh-CN.3f2a9c1d.codex-gzip`]: bytes(4096, 'zh-CN'),
  }},
  // Sizes on either side of the plausibility bound. Nothing follows the
  // catalog, so the archive ends with its bytes.
  'catalog-512': {files: {'package.json': common['package.json'], [`${locales}/zh-CN.json`]: bytes(512, 'zh-CN')}},
  'catalog-513': {files: {'package.json': common['package.json'], [`${locales}/zh-CN.json`]: bytes(513, 'zh-CN')}},
  'no-locales': {files: {...common}},
};

for (const [name, archive] of Object.entries(archives)) {
  const tree = path.join(outDir, 'trees', name);
  fs.rmSync(tree, {recursive: true, force: true});
  for (const [file, content] of Object.entries(archive.files)) {
    const target = path.join(tree, file);
    fs.mkdirSync(path.dirname(target), {recursive: true});
    fs.writeFileSync(target, content);
  }
  const out = path.join(outDir, `${name}.asar`);
  fs.rmSync(out, {force: true});
  fs.rmSync(`${out}.unpacked`, {recursive: true, force: true});
  const args = [asarCli, 'pack', tree, out];
  if (archive.unpack) args.push('--unpack', archive.unpack);
  childProcess.execFileSync(process.execPath, args, {stdio: 'inherit'});
}
