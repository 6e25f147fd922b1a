// One cached-evaluation rewrite done with node's JSON: parse the record, parse
// its "data" document, set the switch, stringify both. Prints the mean seconds
// per round trip over N runs (after a warm-up).
//   node json_roundtrip.js RECORD_FILE N
const fs = require('fs');
const [file, runs] = process.argv.slice(2);
const text = fs.readFileSync(file, 'utf8');
const roundTrip = () => {
  const record = JSON.parse(text);
  const document = JSON.parse(record.data);
  document.layer_configs['72216192'].value.enable_i18n = true;
  record.data = JSON.stringify(document);
  return JSON.stringify(record);
};
for (let i = 0; i < 20; i++) roundTrip();
const n = Number(runs) || 100;
const start = process.hrtime.bigint();
let length = 0;
for (let i = 0; i < n; i++) length += roundTrip().length;
const seconds = Number(process.hrtime.bigint() - start) / 1e9 / n;
process.stdout.write(`${seconds}\n`);
if (length === 0) process.exit(1);
