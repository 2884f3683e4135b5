// The MLS engine's group operations in the WebAssembly build, reached through the client boundary
// (the only way the UI reaches them), so each figure includes the JSON/base64 crossing and, for
// additions, the metadata message. Prints one JSON object: name -> CPU ms per operation.
import { readFile } from 'node:fs/promises';

const [moduleDir] = process.argv.slice(2);
const { default: factory } = await import(`${moduleDir}/crypto_core.mjs`);
const core = await factory({ wasmBinary: await readFile(`${moduleDir}/crypto_core.wasm`) });

function cpuMs(operation) {
  const start = process.cpuUsage();
  const result = operation();
  const spent = process.cpuUsage(start);
  return { ms: (spent.user + spent.system) / 1000, result };
}

const keyPackage = (client) => JSON.parse(client.generateKeyPackagesJson(1))[0];

/** Creates a group and adds members one by one; returns the founder, the last joiner and timings. */
function buildGroup(size) {
  const members = Array.from({ length: size - 1 }, (_, i) => new core.VezClient(`Member ${i + 1}`));
  const packages = members.map(keyPackage);
  const founder = new core.VezClient('Founder');
  let groupId = '';
  let lastWelcome = '';
  const { ms } = cpuMs(() => {
    groupId = JSON.parse(founder.createGroupJson('Team', '', false, '#22d3ee')).group_id;
    for (const kp of packages) lastWelcome = JSON.parse(founder.addMemberJson(groupId, kp, 1)).welcome_b64;
  });
  return { founder, members, groupId, lastWelcome, ms };
}

buildGroup(3); // warm-up: the first calls compile the module's code paths
const figures = {};
figures['wasm_group_build/10'] = buildGroup(10).ms;
const big = buildGroup(100);
figures['wasm_group_build/100'] = big.ms;

// Join from the Welcome of a 100-member group (the last member added).
const joiner = big.members[big.members.length - 1];
figures['wasm_join_welcome/100'] = cpuMs(() => joiner.joinFromWelcomeJson(big.lastWelcome)).ms;

// One commit processed by a member of a 100-member group: the founder rotates its keys.
const rotation = JSON.parse(big.founder.rotateKeysJson(big.groupId)).commit_b64;
figures['wasm_process_commit/100'] = cpuMs(() => joiner.processIncomingJson(big.groupId, rotation)).ms;

// Export + import of the founder's whole state (one 100-member group).
figures['wasm_state_round_trip/100'] = cpuMs(() => core.VezClient.fromStateJson(big.founder.exportStateJson()).free()).ms;

console.log(JSON.stringify(figures));
