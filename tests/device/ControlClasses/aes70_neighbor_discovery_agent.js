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
const { print, withTimeout, packageDir, runSteps, main } =
  require(path.join(__dirname, '..', '..', 'aes70_script.js'));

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
  const OCA = require(packageDir(options));
  return runSteps(OCA, options, { plain }, async (device, at) => {
    const Agent = defineAgentClass(OCA);
    const agent = new Agent(options.agent, device);

    at.step = 'GetClassIdentification';
    const identification = await withTimeout(agent.GetClassIdentification(), options.timeoutMs, at.step);
    const [classId, classVersion] = Array.isArray(identification) ? identification
      : [identification.ClassID, identification.ClassVersion];
    // The package hands the class ID over as a text of one character per field.
    const fields = typeof classId === 'string' ? Array.from(classId, (c) => c.charCodeAt(0)).join('.')
      : String(classId);
    print({ step: 'get', method: at.step, value: [fields, classVersion] });

    for (const method of ['GetEnabledProtocols', 'GetSystemName', 'GetIsOverflow']) {
      at.step = method;
      const value = await withTimeout(agent[method](), options.timeoutMs, at.step);
      print({ step: 'get', method: at.step, value: plain(value) });
    }

    at.step = 'GetSystemName';
    try {
      await withTimeout(agent.GetSystemNameWithStrayArgument(1), options.timeoutMs, at.step);
      print({ step: 'error', at: at.step, message: 'a stray argument was taken' });
      return 1;
    } catch (error) {
      if (!error || error.status === undefined) throw error;
      print({ step: 'refused', method: at.step, status: plain(error.status) });
    }
    print({ step: 'done' });
    return 0;
  });
}

main({ timeoutMs: 20000, extra: { '--agent': ['agent', (value) => parseInt(value, 10)] },
       complete: (options) => options.agent > 0, needed: '--module-dir, --host, --port and --agent' },
     run);
