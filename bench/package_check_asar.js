// Reads and parses an archive's header with @electron/asar, as the app's own
// tooling does. Prints the mean seconds per getRawHeader over N runs (after a
// warm-up when N > 1; with N = 1 a single cold call, for peak memory).
//   node package_check_asar.js ARCHIVE N
'use strict';
const path = require('path');
const asar = require(path.join(__dirname, '..', 'tests', 'peers', 'node_modules', '@electron', 'asar'));

const [archive, runs] = process.argv.slice(2);
const n = Number(runs) || 1;
let entries = 0;
const count = (node) => {
  for (const child of Object.values(node.files || {})) {
    entries++;
    count(child);
  }
};
if (n > 1) for (let i = 0; i < 3; i++) asar.getRawHeader(archive);
const start = process.hrtime.bigint();
let header;
for (let i = 0; i < n; i++) header = asar.getRawHeader(archive);
const seconds = Number(process.hrtime.bigint() - start) / 1e9 / n;
count(header.header);
process.stdout.write(`${seconds} ${entries}\n`);
