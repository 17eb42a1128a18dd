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
  const OCA = require(packageDir(options));
  return runSteps(OCA, options, { plain }, async (device, at) => {
    const Agent = defineAgentClass(OCA);
    const agent = new Agent(5000, device);

    at.step = 'GetIgmpConfiguration';
    let igmp = await withTimeout(agent.GetIgmpConfiguration(), options.timeoutMs, at.step);
    print({ step: 'get', method: at.step, value: plain(igmp) });

    at.step = 'ConfigureIgmp';
    await withTimeout(agent.ConfigureIgmp(true, 3, 40), options.timeoutMs, at.step);
    print({ step: 'configured', method: at.step });

    at.step = 'GetIgmpConfiguration';
    igmp = await withTimeout(agent.GetIgmpConfiguration(), options.timeoutMs, at.step);
    print({ step: 'get', method: at.step, value: plain(igmp) });

    at.step = 'ConfigureIgmp';
    try {
      await withTimeout(agent.ConfigureIgmp(true, 5, 40), options.timeoutMs, at.step);
      print({ step: 'error', at: at.step, message: 'version 5 was taken' });
      return 1;
    } catch (error) {
      if (!error || error.status === undefined) throw error;
      print({ step: 'refused', method: at.step, status: plain(error.status) });
    }

    at.step = 'GetLockState';
    const clock = new OCA.RemoteControlClasses.OcaMediaClock(options.clock, device);
    const lockState = await withTimeout(clock.GetLockState(), options.timeoutMs, at.step);
    print({ step: 'get', method: at.step, value: plain(lockState) });

    at.step = 'subscribe';
    let resolveEvent;
    const raised = new Promise((resolve) => { resolveEvent = resolve; });
    const onPtp = (count, unicast, multicast) => resolveEvent([count, unicast, multicast]);
    await withTimeout(agent.OnPtpInformationChanged.subscribe(onPtp), options.timeoutMs, at.step);
    print({ step: 'subscribed' });

    at.step = 'event';
    const values = await withTimeout(raised, options.timeoutMs, 'the PtpInformationChanged event');
    print({ step: 'event', event: 'PtpInformationChanged', value: values });

    at.step = 'unsubscribe';
    await withTimeout(agent.OnPtpInformationChanged.unsubscribe(onPtp), options.timeoutMs, at.step);
    print({ step: 'done' });
    return 0;
  });
}

main({ timeoutMs: 20000, extra: { '--clock': ['clock', (value) => parseInt(value, 10)] },
       complete: (options) => options.clock > 0, needed: '--module-dir, --host, --port and --clock' },
     run);
