// What the node scripts that drive the device through the npm package
// "aes70" share: their command line, the connection, the JSON lines they
// print and the frame of their steps.
//
// Every script takes --module-dir DIR (holding node_modules/aes70), --host,
// --port and --timeout-ms, and prints one JSON object a line; at the first
// failure {"step":"error","at":STEP,"message":...} and exit status 1, and
// status 2 when its arguments are wrong.
'use strict';

const path = require('path');

function print(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

function withTimeout(promise, ms, what) {
  let timer;
  const expiry = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error('timed out waiting for ' + what)), ms);
  });
  return Promise.race([promise, expiry]).finally(() => clearTimeout(timer));
}

// A remote error by its OCA status, as the script's own plain() shows it.
function describe(error, plain) {
  if (error && error.status !== undefined) return 'status ' + plain(error.status);
  return String(error && error.message ? error.message : error);
}

// The shared options and the script's own: extra maps an option to
// [field, parse]; complete(options) says whether the script's own are there,
// needed names them all for the error.
function parseArguments(argv, { timeoutMs, extra, complete, needed }) {
  const options = { timeoutMs };
  for (let i = 2; i < argv.length; i += 2) {
    const value = argv[i + 1];
    switch (argv[i]) {
      case '--module-dir': options.moduleDir = value; break;
      case '--host': options.host = value; break;
      case '--port': options.port = parseInt(value, 10); break;
      case '--timeout-ms': options.timeoutMs = parseInt(value, 10); break;
      default: {
        const own = extra[argv[i]];
        if (own === undefined) throw new Error('unknown option ' + argv[i]);
        options[own[0]] = own[1](value);
      }
    }
  }
  if (!options.moduleDir || !options.host || !(options.port > 0) || !complete(options)) {
    throw new Error(needed + ' are needed');
  }
  return options;
}

function packageDir(options) {
  return path.join(options.moduleDir, 'node_modules', 'aes70');
}

// Connects, then runs body(device, at), in which at.step names the step in
// progress for the error line; resolves to the exit status. plain shows a
// remote error's status; onDevice sees the device before anything is sent.
async function runSteps(OCA, options, { plain, onDevice = () => {} }, body) {
  const at = { step: 'connect' };
  let device = null;
  try {
    const connection = await withTimeout(
      OCA.controller.TCP.connect({ host: options.host, port: options.port }), options.timeoutMs, 'the connection');
    device = new OCA.RemoteDevice(connection);
    onDevice(device);
    device.set_keepalive_interval(1);
    print({ step: 'connected' });
    const status = await body(device, at);
    device.close();
    return status;
  } catch (error) {
    print({ step: 'error', at: at.step, message: describe(error, plain) });
    if (device !== null) device.close();
    return 1;
  }
}

// Parses the arguments with the option table and exits with what run(options) resolves to.
function main(optionTable, run) {
  let options;
  try {
    options = parseArguments(process.argv, optionTable);
  } catch (error) {
    print({ step: 'error', at: 'arguments', message: error.message });
    process.exit(2);
  }
  run(options).then((status) => process.exit(status));
}

module.exports = { print, withTimeout, describe, packageDir, runSteps, main };
