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
const { print, withTimeout, describe, packageDir: aes70Dir, runSteps, main } =
  require(path.join(__dirname, '..', 'aes70_script.js'));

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
  const packageDir = aes70Dir(options);
  mendPackage(packageDir);
  const OCA = require(packageDir);
  const onDevice = (device) =>
    device.on('error', (e) => print({ step: 'error', at: 'connection', message: describe(e, plain) }));
  return runSteps(OCA, options, { plain, onDevice }, async (device, at) => {
    const manager = device.DeviceManager;
    const getters = ['OcaVersion', 'ModelGUID', 'SerialNumber', 'DeviceName', 'ModelDescription',
                     'DeviceRole', 'UserInventoryCode', 'Enabled', 'State', 'ResetCause', 'Message',
                     'Managers'];
    for (const property of getters) {
      at.step = 'Get' + property;
      const value = await withTimeout(manager['Get' + property](), options.timeoutMs, at.step);
      print({ step: 'get', property, value: plain(value) });
    }

    at.step = 'GetMembers';
    const members = await withTimeout(device.Root.GetMembers(), options.timeoutMs, at.step);
    print({
      step: 'members',
      value: members.map((m) => ({
        ono: m.ONo,
        classId: dottedClassId(m.ClassIdentification.ClassID),
        classVersion: m.ClassIdentification.ClassVersion,
      })),
    });

    at.step = 'subscribe';
    let resolveChange;
    const changed = new Promise((resolve) => { resolveChange = resolve; });
    const onName = (value, changeType) => resolveChange({ value, changeType });
    await withTimeout(manager.OnDeviceNameChanged.subscribe(onName), options.timeoutMs, at.step);
    print({ step: 'subscribed' });

    at.step = 'SetDeviceName';
    await withTimeout(manager.SetDeviceName(options.newName), options.timeoutMs, at.step);
    print({ step: 'set', property: 'DeviceName', value: options.newName });

    at.step = 'notification';
    const change = await withTimeout(changed, options.timeoutMs, 'the DeviceName notification');
    print({ step: 'notification', property: 'DeviceName', value: change.value,
            changeType: plain(change.changeType) });

    at.step = 'GetDeviceName';
    const name = await withTimeout(manager.GetDeviceName(), options.timeoutMs, at.step);
    print({ step: 'get', property: 'DeviceName', value: name });

    at.step = 'unsubscribe';
    await withTimeout(manager.OnDeviceNameChanged.unsubscribe(onName), options.timeoutMs, at.step);
    print({ step: 'done' });
    return 0;
  });
}

main({ timeoutMs: 5000, extra: { '--new-name': ['newName', (value) => value] },
       complete: (options) => options.newName !== undefined, needed: '--module-dir, --host, --port and --new-name' },
     run);
