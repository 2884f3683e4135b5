// Sets the native Google Benchmark report and the wasm report side by side: CPU ms per operation
// (the machine is shared, so wall time is noisy) and wasm/native.
import { readFileSync } from 'node:fs';

const [nativePath, wasmPath] = process.argv.slice(2);
const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
const native = Object.fromEntries(
  JSON.parse(readFileSync(nativePath, 'utf8'))
    .benchmarks.filter((b) => b.run_type !== 'aggregate')
    .map((b) => [b.name.replace(/\/min_time:[0-9.]+$/, ''), b.cpu_time * toMs[b.time_unit]]),
);
const wasm = JSON.parse(readFileSync(wasmPath, 'utf8'));

const rows = Object.keys(native).map((name) => {
  const w = wasm[name];
  return {
    benchmark: name,
    'native ms': native[name].toPrecision(4),
    'wasm ms': w === undefined ? '-' : w.toPrecision(4),
    'wasm/native': w === undefined ? '-' : (w / native[name]).toFixed(2),
  };
});
// Figures only the wasm build has (such as its first, not yet optimised calls) follow.
for (const name of Object.keys(wasm).filter((n) => !(n in native))) {
  rows.push({ benchmark: name, 'native ms': '-', 'wasm ms': wasm[name].toPrecision(4), 'wasm/native': '-' });
}
console.table(rows);
