// Makes a small sample app package for the demo: node tools/make_sample_asar.js OUT.asar
// The archive holds the shape the package check looks for: a zh-CN catalog
// (and a few others) under webview/assets/locales, beside an app's usual files.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');

function loadAsar() {
  try {
    return require('@electron/asar');
  } catch {
    return require(path.join(__dirname, '..', 'tests', 'peers', 'node_modules', '@electron', 'asar'));
  }
}

const out = process.argv[2];
if (!out) {
  console.error('usage: node tools/make_sample_asar.js OUT.asar');
  process.exit(2);
}

// Stand-ins for the gzip catalogs: gzip of a JSON message table.
function catalog(language, count) {
  const messages = {};
  for (let i = 0; i < count; i++) messages[`app.message.${i}`] = `${language} text ${i}`;
  return require('zlib').gzipSync(JSON.stringify(messages));
}
function hash(content) {
  return crypto.createHash('sha256').update(content).digest('hex').slice(0, 8);
}

const files = {
  'package.json': '{"name":"openai-codex-electron","version":"26.1.0","main":".vite/build/main.js"}\n',
  '.vite/build/main.js': 'require("electron");\n',
  'webview/index.html': '<!doctype html><html><body><div id="root"></div></body></html>\n',
  'webview/assets/index.js': 'console.log("Codex");\n',
  'webview/assets/index.css': 'body{margin:0}\n',
  'webview/assets/locales/en-US.json': JSON.stringify({'app.title': 'Codex'}),
};
for (const language of ['zh-CN', 'zh-TW', 'ja-JP']) {
  const content = catalog(language, 200);
  files[`webview/assets/locales/${language}.${hash(content)}.codex-gzip`] = content;
}

const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'sample-asar-'));
for (const [name, content] of Object.entries(files)) {
  fs.mkdirSync(path.dirname(path.join(tree, name)), {recursive: true});
  fs.writeFileSync(path.join(tree, name), content);
}
loadAsar()
  .createPackage(tree, out)
  .then(() => {
    fs.rmSync(tree, {recursive: true, force: true});
    const zh = Object.keys(files).find((name) => name.includes('/zh-CN.'));
    console.log(`${out}: ${zh} (${files[zh].length} bytes)`);
  })
  .catch((error) => {
    fs.rmSync(tree, {recursive: true, force: true});
    console.error(error);
    process.exit(1);
  });
