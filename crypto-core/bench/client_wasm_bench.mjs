// The client through the WebAssembly build in Node, with the operations and names of the native
// Google Benchmark (client/client_bench.cpp). Prints one JSON object: name -> CPU ms per operation.
import { readFile } from 'node:fs/promises';

const [moduleDir] = process.argv.slice(2);
const { default: factory } = await import(`${moduleDir}/crypto_core.mjs`);
const core = await factory({ wasmBinary: await readFile(`${moduleDir}/crypto_core.wasm`) });

/**
 * Mean CPU ms (user + system) of `runs` calls after `warmup` untimed ones; `prepare` runs untimed.
 * V8 runs wasm first as baseline code and compiles the functions that stay hot again, optimised,
 * in the background; the warm-up lets that finish, as it does in a page that stays open, so the
 * figures compare with native code. A warm-up of one call shows what the first calls cost.
 */
function measure(runs, operation, prepare = () => undefined, warmup = runs) {
  for (let i = 0; i < warmup; i++) operation(prepare());
  let used = 0;
  for (let i = 0; i < runs; i++) {
    const input = prepare();
    const start = process.cpuUsage();
    operation(input);
    const spent = process.cpuUsage(start);
    used += spent.user + spent.system;
  }
  return used / 1000 / runs;
}

const keyPackage = (client) => JSON.parse(client.generateKeyPackagesJson(1))[0];
const groupOf = (client, name) => JSON.parse(client.createGroupJson(name, '', false, '#22d3ee')).group_id;
const text = JSON.stringify({
  type: 'text',
  id: 'b7c0e3a2-1f4d-4c1e-9a53-7e1f0c2d9b11',
  text: 'Bis morgen um zehn im Büro?',
  timestamp_ms: 1700000000000,
});

// A sends a short text, B processes it.
const alice = new core.VezClient('Alice');
const bob = new core.VezClient('Bob');
const chat = groupOf(alice, 'Team');
bob.joinFromWelcomeJson(JSON.parse(alice.addMemberJson(chat, keyPackage(bob), 1)).welcome_b64);
const roundTrip = () => {
  const out = JSON.parse(alice.encryptPayloadJson(chat, text));
  bob.processIncomingJson(chat, out.ciphertext_b64);
};
const firstRoundTrips = measure(200, roundTrip, undefined, 1);
const warmRoundTrip = measure(2000, roundTrip);

// The adder's side of adding the 51st member to a group of 50.
const big = new core.VezClient('Alice');
const team = groupOf(big, 'Team');
for (let i = 1; i < 50; i++) {
  const member = new core.VezClient(`Member ${i}`);
  big.addMemberJson(team, keyPackage(member), 1);
  member.free();
}
const bigState = big.exportStateJson();
const others = new core.VezClient('Others');
const adders = [];
const addMember = measure(
  10,
  ({ adder, kp }) => adder.addMemberJson(team, kp, 2),
  () => {
    const adder = core.VezClient.fromStateJson(bigState);
    adders.push(adder);
    return { adder, kp: keyPackage(others) };
  },
);
for (const adder of adders) adder.free();

// A client in 50 two-member groups.
const many = new core.VezClient('Alice');
for (let i = 0; i < 50; i++) many.addMemberJson(groupOf(many, `Chat ${i}`), keyPackage(bob), 1);
const manyState = many.exportStateJson();

console.log(
  JSON.stringify({
    client_round_trip: warmRoundTrip,
    'client_round_trip/first_200': firstRoundTrips,
    'client_add_member/50': addMember,
    'client_export_state/50': measure(20, () => many.exportStateJson()),
    'client_from_state/50': measure(20, () => core.VezClient.fromStateJson(manyState).free()),
  }),
);
