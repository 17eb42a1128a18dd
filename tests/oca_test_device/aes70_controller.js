// A third-party controller against the device: the npm package "aes70".
//
//   node aes70_controller.js --module-dir DIR --host HOST --port PORT
//                            --new-name NAME [--timeout-ms MS]
//
// DIR holds node_modules/aes70. Prints one JSON object a line:
//   {"step":"connected"}
//   {"step":"get","property":"DeviceName","value":...}   one per device manager getter
//   {"step":"members","value":[{"ono":N,"classId":"1.2.1","classVersion":V},...]}
//   {"step":"subscribed"}
//   {"step":"set","property":"DeviceName","value":NAME}
//   {"step":"notification","property":"DeviceName","value":NAME,"changeType":"CurrentChanged"}
//   {"step":"get","property":"DeviceName","value":NAME}  read back after the change
//   {"step":"done"}
// and {"step":"error","at":STEP,"message":...} with exit status 1 at the
// first failure (a remote error carries the OCA status name).
'use strict';

const path = require('path');

function parseArguments(argv) {
  const options = { timeoutMs: 5000 };
  for (let i = 2; i < argv.length; i += 2) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--module-dir': options.moduleDir = value; break;
      case '--host': options.host = value; break;
      case '--port': options.port = parseInt(value, 10); break;
      case '--new-name': options.newName = value; break;
      case '--timeout-ms': options.timeoutMs = parseInt(value, 10); break;
      default: throw new Error('unknown option ' + argv[i]);
    }
  }
  if (!options.moduleDir || !options.host || !(options.port > 0) || options.newName === undefined) {
    throw new Error('--module-dir, --host, --port and --new-name are needed');
  }
  return options;
}

function hex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Library values as plain JSON: blobs as hex, enumerations by name, bit sets
// as their number, class IDs dotted, structures by their fields.
function plain(value, key) {
  if (value === null || value === undefined) return null;
  if (value instanceof ArrayBuffer) return hex(new Uint8Array(value));
  if (ArrayBuffer.isView(value)) return hex(new Uint8Array(value.buffer, value.byteOffset, value.byteLength));
  if (Array.isArray(value)) return value.map(plain);
  if (typeof value === 'bigint') return value.toString();
  if (typeof value === 'string' && key === 'ClassID') return dottedClassId(value);
  if (typeof value !== 'object') return value;
  if ('value' in value && typeof value.constructor.value_to_name === 'function') {
    const name = value.constructor.value_to_name(value.value);
    return name !== undefined ? name : value.value;
  }
  if (Object.keys(value).length === 1 && 'value' in value) return plain(value.value);
  const out = {};
  for (const field of Object.keys(value)) out[field] = plain(value[field], field);
  return out;
}

function dottedClassId(classId) {
  if (typeof classId === 'string') return Array.from(classId, (c) => c.charCodeAt(0)).join('.');
  return String(classId);
}

function print(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

function describe(error) {
  if (error && error.status !== undefined) return 'status ' + plain(error.status);
  return String(error && error.message ? error.message : error);
}

function withTimeout(promise, ms, what) {
  let timer;
  const expiry = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

// The package's CommonJS build (lib/) calls count_codepoints from its utf8
// module, which that build does not export: every string parameter (such as
// SetDeviceName's) fails to encode. OCA strings count Unicode code points,
// which is what the package's own source computes; supply it.
function mendPackage(packageDir) {
  const utf8 = require(path.join(packageDir, 'lib', 'utf8.js'));
  if (typeof utf8.count_codepoints !== 'function') {
    utf8.count_codepoints = (text) => Array.from(text).length;
  }
}

async function run(options) {
  const packageDir = path.join(options.moduleDir, 'node_modules', 'aes70');
  mendPackage(packageDir);
  const OCA = require(packageDir);
  let step = 'connect';
  let device = null;
  try {
    const connection = await withTimeout(
      OCA.controller.TCP.connect({ host: options.host, port: options.port }), options.timeoutMs, 'the connection');
    device = new OCA.RemoteDevice(connection);
    device.on('error', (e) => print({ step: 'error', at: 'connection', message: describe(e) }));
    device.set_keepalive_interval(1);
    print({ step: 'connected' });

    const manager = device.DeviceManager;
    const getters = ['OcaVersion', 'ModelGUID', 'SerialNumber', 'DeviceName', 'ModelDescription',
                     'DeviceRole', 'UserInventoryCode', 'Enabled', 'State', 'ResetCause', 'Message',
                     'Managers'];
    for (const property of getters) {
      step = 'Get' + property;
      const value = await withTimeout(manager['Get' + property](), options.timeoutMs, step);
      print({ step: 'get', property, value: plain(value) });
    }

    step = 'GetMembers';
    const members = await withTimeout(device.Root.GetMembers(), options.timeoutMs, step);
    print({
      step: 'members',
      value: members.map((m) => ({
        ono: m.ONo,
        classId: dottedClassId(m.ClassIdentification.ClassID),
        classVersion: m.ClassIdentification.ClassVersion,
      })),
    });

    step = 'subscribe';
    let resolveChange;
    const changed = new Promise((resolve) => { resolveChange = resolve; });
    const onName = (value, changeType) => resolveChange({ value, changeType });
    await withTimeout(manager.OnDeviceNameChanged.subscribe(onName), options.timeoutMs, step);
    print({ step: 'subscribed' });

    step = 'SetDeviceName';
    await withTimeout(manager.SetDeviceName(options.newName), options.timeoutMs, step);
    print({ step: 'set', property: 'DeviceName', value: options.newName });

    step = 'notification';
    const change = await withTimeout(changed, options.timeoutMs, 'the DeviceName notification');
    print({ step: 'notification', property: 'DeviceName', value: change.value,
            changeType: plain(change.changeType) });

    step = 'GetDeviceName';
    const name = await withTimeout(manager.GetDeviceName(), options.timeoutMs, step);
    print({ step: 'get', property: 'DeviceName', value: name });

    step = 'unsubscribe';
    await withTimeout(manager.OnDeviceNameChanged.unsubscribe(onName), options.timeoutMs, step);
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
