// Sets the large-group figures of the native MLS report side by side: CPU ms per commit for each
// tree shape and group size, and the HPKE encryptions an update path costs there.
import { readFileSync } from 'node:fs';

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };
const rows = {};
const operations = ['Add', 'Remove', 'Update', 'ProcessCommit'];
for (const b of JSON.parse(readFileSync(process.argv[2], 'utf8')).benchmarks) {
  const match = /^(BlankTree|FilledTree)\/(\w+)\/(\d+)$/.exec(b.name);
  if (!match || b.run_type === 'aggregate') continue;
  const [, shape, operation, size] = match;
  const row = (rows[`${shape} ${size}`] ??= { tree: shape, members: Number(size), 'path encryptions': '' });
  row[`${operation} ms`] = (b.cpu_time * toMs[b.time_unit]).toPrecision(3);
  if (b.path_encryptions !== undefined) row['path encryptions'] = b.path_encryptions;
}
const columns = ['tree', 'members', 'path encryptions', ...operations.map((o) => `${o} ms`)];
if (Object.keys(rows).length > 0) console.table(Object.values(rows), columns);
