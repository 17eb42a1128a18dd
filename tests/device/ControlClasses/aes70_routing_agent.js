// A third-party controller (the npm package "aes70") against the routing
// agent, which it knows only as a class of the device's own that this script
// declares from the agent's published methods and events.
//
//   node aes70_routing_agent.js --module-dir DIR --host HOST --port PORT
//                               --clock ONO [--timeout-ms MS]
//
// Prints one JSON object a line:
//   {"step":"connected"}
//   {"step":"get","method":"GetIgmpConfiguration","value":[enabled,version,rate]}
//   {"step":"configured","method":"ConfigureIgmp"}
//   {"step":"get","method":"GetIgmpConfiguration","value":[...]}     read back
//   {"step":"refused","method":"ConfigureIgmp","status":"ParameterError"}
//   {"step":"get","method":"GetLockState","value":NAME}            the multicast clock
//   {"step":"subscribed"}
//   {"step":"event","event":"PtpInformationChanged","value":[count,unicast,multicast]}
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
      case '--clock': options.clock = parseInt(value, 10); break;
      case '--timeout-ms': options.timeoutMs = parseInt(value, 10); break;
      default: throw new Error('unknown option ' + argv[i]);
    }
  }
  if (!options.moduleDir || !options.host || !(options.port > 0) || !(options.clock > 0)) {
    throw new Error('--module-dir, --host, --port and --clock are needed');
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

// The routing agent as a controller sees it: class 1.2.32769 below OcaAgent.
function defineAgentClass(OCA) {
  const SP = OCA.SP;
  return OCA.controller.define_custom_class(
    'VelinRuviAgent', 3, '1.2.32769', 1, 'OcaAgent',
    [
      ['GetIgmpConfiguration', 3, 5, [], [SP.BOOLEAN, SP.UINT16, SP.UINT16]],
      ['ConfigureIgmp', 3, 6, [SP.BOOLEAN, SP.UINT16, SP.UINT16], []],
    ],
    [],
    [
      ['PtpInformationChanged', 3, 5, [SP.UINT8, SP.UINT8, SP.UINT8]],
    ]);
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
    const agent = new Agent(5000, device);

    step = 'GetIgmpConfiguration';
    let igmp = await withTimeout(agent.GetIgmpConfiguration(), options.timeoutMs, step);
    print({ step: 'get', method: step, value: plain(igmp) });

    step = 'ConfigureIgmp';
    await withTimeout(agent.ConfigureIgmp(true, 3, 40), options.timeoutMs, step);
    print({ step: 'configured', method: step });

    step = 'GetIgmpConfiguration';
    igmp = await withTimeout(agent.GetIgmpConfiguration(), options.timeoutMs, step);
    print({ step: 'get', method: step, value: plain(igmp) });

    step = 'ConfigureIgmp';
    try {
      await withTimeout(agent.ConfigureIgmp(true, 5, 40), options.timeoutMs, step);
      print({ step: 'error', at: step, message: 'version 5 was taken' });
      device.close();
      return 1;
    } catch (error) {
      if (!error || error.status === undefined) throw error;
      print({ step: 'refused', method: step, status: plain(error.status) });
    }

    step = 'GetLockState';
    const clock = new OCA.RemoteControlClasses.OcaMediaClock(options.clock, device);
    const lockState = await withTimeout(clock.GetLockState(), options.timeoutMs, step);
    print({ step: 'get', method: step, value: plain(lockState) });

    step = 'subscribe';
    let resolveEvent;
    const raised = new Promise((resolve) => { resolveEvent = resolve; });
    const onPtp = (count, unicast, multicast) => resolveEvent([count, unicast, multicast]);
    await withTimeout(agent.OnPtpInformationChanged.subscribe(onPtp), options.timeoutMs, step);
    print({ step: 'subscribed' });

    step = 'event';
    const values = await withTimeout(raised, options.timeoutMs, 'the PtpInformationChanged event');
    print({ step: 'event', event: 'PtpInformationChanged', value: values });

    step = 'unsubscribe';
    await withTimeout(agent.OnPtpInformationChanged.unsubscribe(onPtp), options.timeoutMs, step);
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
