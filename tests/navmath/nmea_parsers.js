// Reads the sentences of the network output with two NMEA 0183 parsers that
// this project did not write, and checks what they make of them. Input: one
// case a line, "SENTENCE<TAB>EXPECTED-JSON". Prints "N passed, N failed".
'use strict';
const fs = require('fs');
const SignalK = require('@signalk/nmea0183-signalk');
const nmea = require('nmea-simple');

const signalk = new SignalK();
let passed = 0;
let failed = 0;

function check(what, ok, detail) {
  if (ok) {
    passed++;
  } else {
    failed++;
    console.log(`FAIL ${what}: ${detail}`);
  }
}
const near = (a, b, eps) => typeof a === 'number' && Math.abs(a - b) <= eps;

function signalkValues(sentence) {
  const delta = signalk.parse(sentence);
  const values = {};
  if (delta && delta.updates)
    for (const u of delta.updates) for (const v of u.values) values[v.path] = v.value;
  return {values, timestamp: delta && delta.updates ? delta.updates[0].timestamp : undefined};
}

const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l.length > 0);
for (const line of lines) {
  const [sentence, json] = line.split('\t');
  const want = JSON.parse(json);
  const id = sentence.substr(3, 3);
  let packet;
  try {
    packet = nmea.parseNmeaSentence(sentence);
  } catch (e) {
    check(`nmea-simple ${sentence}`, false, e.message);
    continue;
  }
  check(`nmea-simple checksum ${sentence}`, packet.chxOk === true, 'checksum refused');
  if (id === 'GGA') {
    check(`nmea-simple GGA fix ${sentence}`, packet.fixType === want.fixType, packet.fixType);
    check(`nmea-simple GGA satellites ${sentence}`, packet.satellitesInView === want.satellites,
          packet.satellitesInView);
    if (want.latitude !== undefined) {
      check(`nmea-simple GGA position ${sentence}`,
            near(packet.latitude, want.latitude, 1e-4) && near(packet.longitude, want.longitude, 1e-4),
            `${packet.latitude} ${packet.longitude}`);
    }
  } else if (id === 'RMC') {
    check(`nmea-simple RMC status ${sentence}`, packet.status === want.status, packet.status);
    check(`nmea-simple RMC date ${sentence}`,
          packet.datetime instanceof Date && packet.datetime.toISOString().startsWith(want.date),
          String(packet.datetime));
    if (want.speedKnots !== undefined)
      check(`nmea-simple RMC speed ${sentence}`,
            near(packet.speedKnots, want.speedKnots, 0.051) && near(packet.trackTrue, want.course, 0.051),
            `${packet.speedKnots} ${packet.trackTrue}`);
  } else if (id === 'VTG') {
    if (want.speedKnots !== undefined)
      check(`nmea-simple VTG ${sentence}`,
            near(packet.speedKnots, want.speedKnots, 0.051) && near(packet.trackTrue, want.course, 0.051),
            `${packet.speedKnots} ${packet.trackTrue}`);
  } else if (id === 'GSA') {
    check(`nmea-simple GSA ${sentence}`,
          packet.fixMode === want.fixMode && JSON.stringify(packet.satellites) === JSON.stringify(want.satellites),
          `${packet.fixMode} ${JSON.stringify(packet.satellites)}`);
  } else if (id === 'GSV') {
    check(`nmea-simple GSV ${sentence}`,
          packet.satellitesInView === want.inView &&
              JSON.stringify(packet.satellites.map((s) => s.prnNumber)) === JSON.stringify(want.prns),
          JSON.stringify(packet));
  } else if (id === 'ZDA') {
    check(`nmea-simple ZDA ${sentence}`,
          packet.datetime instanceof Date && packet.datetime.toISOString().startsWith(want.date),
          String(packet.datetime));
  }

  // Signal K reads GGA, RMC, VTG and ZDA.
  if (!['GGA', 'RMC', 'VTG', 'ZDA'].includes(id)) continue;
  let sk;
  try {
    sk = signalkValues(sentence);
  } catch (e) {
    check(`signalk ${sentence}`, false, e.message);
    continue;
  }
  const position = sk.values['navigation.position'];
  if (id === 'GGA' || id === 'RMC') {
    if (want.latitude !== undefined) {
      check(`signalk ${id} position ${sentence}`,
            position && near(position.latitude, want.latitude, 1e-4) &&
                near(position.longitude, want.longitude, 1e-4),
            JSON.stringify(position));
    } else {
      check(`signalk ${id} no position ${sentence}`, position === undefined || position === null,
            JSON.stringify(position));
    }
  }
  if (id === 'RMC' && want.speedKnots !== undefined) {
    const sog = sk.values['navigation.speedOverGround'];
    check(`signalk RMC speed ${sentence}`, near(sog, want.speedKnots * 0.514444, 0.03), sog);
  }
  // The date and time: RMC's as the update's time, ZDA's as navigation.datetime.
  const when = id === 'ZDA' ? sk.values['navigation.datetime'] : sk.timestamp;
  if (id === 'ZDA' || id === 'RMC') {
    check(`signalk ${id} time ${sentence}`, typeof when === 'string' && when.startsWith(want.date), when);
  }
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
