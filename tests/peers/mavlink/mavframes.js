// Test peer: MAVLink 1 frames and message tables from node-mavlink.
//   node mavframes.js frames '<json list>'  one frame per line, in hex
//   node mavframes.js table                 "id length crcextra" per message id below 256
// A frame is {"msg": class name, fields..., "len": n, "crcExtra": false, "sysid", "compid", "seq"}.
// node-mavlink's version-1 serializer also writes the extension fields, which a MAVLink 1 frame
// never carries; they are dropped here and the checksum made again with the message's CRC extra.
'use strict'
const mav = require('node-mavlink')

const sets = [mav.minimal, mav.standard, mav.common, mav.ardupilotmega]
const registry = Object.assign({}, ...sets.map(s => s.REGISTRY))
const classes = Object.assign({}, ...sets)

function v1Length(clazz) {
  return clazz.FIELDS.filter(f => !f.extension).reduce((n, f) => n + f.size * (f.length || 1), 0)
}

function frame(desc) {
  const clazz = classes[desc.msg]
  if (!clazz || clazz.MSG_ID === undefined) throw new Error(`unknown message ${desc.msg}`)
  const msg = new clazz()
  for (const [k, v] of Object.entries(desc)) if (!['msg', 'len', 'crcExtra', 'sysid', 'compid', 'seq'].includes(k)) msg[k] = v
  const full = new mav.MavLinkProtocolV1(desc.sysid ?? 1, desc.compid ?? 1).serialize(msg, desc.seq ?? 0)
  const len = desc.len ?? v1Length(clazz)
  const out = Buffer.alloc(6 + len + 2)
  full.copy(out, 0, 0, 6 + Math.min(len, v1Length(clazz)))
  out[1] = len
  const crc = mav.x25crc(out, 1, 2, desc.crcExtra === false ? null : clazz.MAGIC_NUMBER)
  out.writeUInt16LE(crc, out.length - 2)
  return out.toString('hex')
}

const [mode, arg] = process.argv.slice(2)
if (mode === 'frames') {
  for (const desc of JSON.parse(arg)) console.log(frame(desc))
} else if (mode === 'table') {
  for (const id of Object.keys(registry).map(Number).sort((a, b) => a - b)) {
    if (id < 256) console.log(id, v1Length(registry[id]), registry[id].MAGIC_NUMBER, registry[id].MSG_NAME)
  }
} else {
  console.error('usage: mavframes.js frames JSON | table')
  process.exit(2)
}
