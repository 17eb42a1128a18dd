// A third-party controller (the npm package "aes70") against the neighbour
// discovery agent, which it knows only as a class of the device's own that
// this script declares from the agent's methods with plain results.
//
//   node aes70_neighbor_discovery_agent.js --module-dir DIR --host HOST --port PORT
//                                          --agent ONO [--timeout-ms MS]
//
// Prints one JSON object a line:
//   {"step":"connected"}
//   {"step":"get","method":"GetClassIdentification","value":[classId,version]}
//   {"step":"get","method":"GetEnabledProtocols","value":N}
//   {"step":"get","method":"GetSystemName","value":TEXT}
//   {"step":"get","method":"GetIsOverflow","value":BOOL}
//   {"step":"refused","method":"GetSystemName","status":NAME}      with a stray argument
//   {"step":"done"}
// and {"step":"error","at":STEP,"message":...} with exit status 1 at the first failure.
'use strict';

const path = require('path');

function parseArguments(argv) {
  const options = { timeoutMs: 20000 };
  for (let i = 2; i < argv.length; i += 2) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--module-dir': options.moduleDir = value; break;
      case '--host': options.host = value; break;
      case '--port': options.port = parseInt(value, 10); break;
      case '--agent': options.agent = parseInt(value, 10); break;
      case '--timeout-ms': options.timeoutMs = parseInt(value, 10); break;
      default: throw new Error('unknown option ' + argv[i]);
    }
  }
  if (!options.moduleDir || !options.host || !(options.port > 0) || !(options.agent > 0)) {
    throw new Error('--module-dir, --host, --port and --agent are needed');
  }
  return options;
}

function print(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

function plain(value) {
  if (value === null || value === undefined) return null;
  if (typeof value !== 'object') return value;
  if ('value' in value && typeof value.constructor.value_to_name === 'function') {
    const name = value.constructor.value_to_name(value.value);
    return name !== undefined ? name : value.value;
  }
  if (typeof value.item === 'function' && typeof value.length === 'number') {
    return Array.from({ length: value.length }, (_, i) => plain(value.item(i)));
  }
  return value;
}

function withTimeout(promise, ms, what) {
  let timer;
  const expiry = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

function describe(error) {
  if (error && error.status !== undefined) return 'status ' + plain(error.status);
  return String(error && error.message ? error.message : error);
}

// The agent as a controller sees it: class 1.2.32772 below OcaAgent. The
// stray variant of GetSystemName sends an argument the method does not take.
function defineAgentClass(OCA) {
  const SP = OCA.SP;
  return OCA.controller.define_custom_class(
    'VelinNeighborDiscoveryAgent', 3, '1.2.32772', 1, 'OcaAgent',
    [
      ['GetEnabledProtocols', 3, 1, [], [SP.UINT8]],
      ['GetSystemName', 3, 3, [], [SP.STRING]],
      ['GetSystemNameWithStrayArgument', 3, 3, [SP.UINT8], [SP.STRING]],
      ['GetIsOverflow', 3, 8, [], [SP.BOOLEAN]],
    ],
    [],
    []);
}

async function run(options) {
  const OCA = require(path.join(options.moduleDir, 'node_modules', 'aes70'));
  let step = 'connect';
  let device = null;
  try {
    const connection = await withTimeout(
      OCA.controller.TCP.connect({ host: options.host, port: options.port }), options.timeoutMs, 'the connection');
    device = new OCA.RemoteDevice(connection);
    device.set_keepalive_interval(1);
    print({ step: 'connected' });

    const Agent = defineAgentClass(OCA);
    const agent = new Agent(options.agent, device);

    step = 'GetClassIdentification';
    const identification = await withTimeout(agent.GetClassIdentification(), options.timeoutMs, step);
    const [classId, classVersion] = Array.isArray(identification) ? identification
      : [identification.ClassID, identification.ClassVersion];
    // The package hands the class ID over as a text of one character per field.
    const fields = typeof classId === 'string' ? Array.from(classId, (c) => c.charCodeAt(0)).join('.')
      : String(classId);
    print({ step: 'get', method: step, value: [fields, classVersion] });

    for (const method of ['GetEnabledProtocols', 'GetSystemName', 'GetIsOverflow']) {
      step = method;
      const value = await withTimeout(agent[method](), options.timeoutMs, step);
      print({ step: 'get', method: step, value: plain(value) });
    }

    step = 'GetSystemName';
    try {
      await withTimeout(agent.GetSystemNameWithStrayArgument(1), options.timeoutMs, step);
      print({ step: 'error', at: step, message: 'a stray argument was taken' });
      device.close();
      return 1;
    } catch (error) {
      if (!error || error.status === undefined) throw error;
      print({ step: 'refused', method: step, status: plain(error.status) });
    }
    print({ step: 'done' });
    device.close();
    return 0;
  } catch (error) {
    print({ step: 'error', at: step, message: describe(error) });
    if (device !== null) device.close();
    return 1;
  }
}

let options;
try {
  options = parseArguments(process.argv);
} catch (error) {
  print({ step: 'error', at: 'arguments', message: error.message });
  process.exit(2);
}
run(options).then((status) => process.exit(status));
