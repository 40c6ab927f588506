// A generic LWM2M server, made of npm's lwm2m-node-lib, that a test drives line by line.
//
//   node lwm2m_server.js PORT
//
// It prints one JSON object a line: {"event": "registered", "name": ..., "links": ...} and the
// like for updates, deregistrations and notifications, and {"id": N, "error": ..., "result": ...}
// for each command. A command is a JSON line such as
//   {"id": 1, "op": "read", "name": "dev1", "path": [3, 0, 0]}
// with "op" one of read, write (with "value"), execute (with "value" or none) and observe.
'use strict';

const readline = require('readline');
const server = require('lwm2m-node-lib').server;

const port = Number(process.argv[2]);
const config = {
  port: port,
  udpWindow: 100,
  serverProtocol: 'udp4',
  ipProtocol: 'udp4',
  defaultAcceptFormat: 'text/plain',
  writeFormat: 'text/plain',
  logLevel: 'FATAL',
  lifetimeCheckInterval: 1000,
  deviceRegistry: {type: 'memory'},
  defaultType: 'Device',
  types: [],
};

function say(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

function errorText(error) {
  return error ? String(error.name || error) + (error.code ? ' ' + error.code : '') : null;
}

function withDevice(name, callback, next) {
  server.getDevice(name, (error, device) => (error ? callback(error) : next(device.id)));
}

const operations = {
  read: (command, device, done) => server.read(device, ...command.path, done),
  write: (command, device, done) => server.write(device, ...command.path, command.value, done),
  execute: (command, device, done) =>
    server.execute(device, ...command.path, command.value || null, done),
  observe: (command, device, done) =>
    server.observe(device, ...command.path,
                   (value) => say({event: 'notified', path: command.path, value: value}), done),
};

function run(command) {
  const done = (error, result) => say({id: command.id, error: errorText(error), result: result});
  const operation = operations[command.op];
  if (!operation) return done('unknown operation');
  withDevice(command.name, done, (device) => operation(command, device, done));
}

server.start(config, (error, info) => {
  if (error) {
    say({event: 'failed', error: errorText(error)});
    process.exit(1);
  }
  server.setHandler(info, 'registration', (name, lifetime, version, binding, links, callback) => {
    say({event: 'registered', name: name, lifetime: lifetime, links: links});
    callback();
  });
  server.setHandler(info, 'updateRegistration', (object, links, callback) => {
    say({event: 'updated', name: object.name});
    callback();
  });
  server.setHandler(info, 'unregistration', (device, callback) => {
    say({event: 'deregistered', name: device.name});
    callback();
  });
  say({event: 'listening', port: port});
  readline.createInterface({input: process.stdin}).on('line', (line) => run(JSON.parse(line)));
});
