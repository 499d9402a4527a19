// Test peer: MAVLink 1 and 2 frames, their reading, and the message tables, from node-mavlink.
//   node mavframes.js frames '<json list>'  one frame per line, in hex
//   node mavframes.js parse HEX             every valid frame in the bytes as one JSON line
//   node mavframes.js table                 "id length maxlength crcextra name" per message
// A frame is {"msg": class name, fields..., "v": 1 or 2 (default 1), "sysid", "compid", "seq",
// "len": n, "crcExtra": false, "signed": true, "iflags": n}. "len" sets the payload length
// written (the checksum made to fit), "crcExtra": false makes the checksum without the CRC
// extra, "signed" signs a MAVLink 2 frame with a key the camera does not know, "iflags" sets
// its incompatibility flags.
// node-mavlink's version-1 serializer also writes the extension fields, which a MAVLink 1 frame
// never carries; they are dropped here and the checksum made again with the message's CRC extra.
'use strict'
const { Readable } = require('stream')
const mav = require('node-mavlink')

const sets = [mav.minimal, mav.standard, mav.common, mav.ardupilotmega]
const registry = Object.assign({}, ...sets.map(s => s.REGISTRY))
const classes = Object.assign({}, ...sets)
const frameKeys = ['msg', 'v', 'len', 'crcExtra', 'sysid', 'compid', 'seq', 'signed', 'iflags']

function v1Length(clazz) {
  return clazz.FIELDS.filter(f => !f.extension).reduce((n, f) => n + f.size * (f.length || 1), 0)
}

function message(desc) {
  const clazz = classes[desc.msg]
  if (!clazz || clazz.MSG_ID === undefined) throw new Error(`unknown message ${desc.msg}`)
  const msg = new clazz()
  for (const [k, v] of Object.entries(desc)) if (!frameKeys.includes(k)) msg[k] = v
  return [clazz, msg]
}

function frameV1(desc) {
  const [clazz, msg] = message(desc)
  const full = new mav.MavLinkProtocolV1(desc.sysid ?? 1, desc.compid ?? 1).serialize(msg, desc.seq ?? 0)
  const len = desc.len ?? v1Length(clazz)
  const out = Buffer.alloc(6 + len + 2)
  full.copy(out, 0, 0, 6 + Math.min(len, v1Length(clazz)))
  out[1] = len
  const crc = mav.x25crc(out, 1, 2, desc.crcExtra === false ? null : clazz.MAGIC_NUMBER)
  out.writeUInt16LE(crc, out.length - 2)
  return out
}

function frameV2(desc) {
  const [clazz, msg] = message(desc)
  const iflags = (desc.iflags ?? 0) | (desc.signed ? mav.MavLinkProtocolV2.IFLAG_SIGNED : 0)
  const protocol = new mav.MavLinkProtocolV2(desc.sysid ?? 1, desc.compid ?? 1, iflags)
  let out = protocol.serialize(msg, desc.seq ?? 0)
  if (desc.len !== undefined || desc.crcExtra === false) {
    const len = desc.len ?? out[1]
    const full = Buffer.alloc(10 + 255)
    out.copy(full, 0, 0, out.length - 2)
    out = Buffer.concat([full.subarray(0, 10 + len), Buffer.alloc(2)])
    out[1] = len
    const crc = mav.x25crc(out, 1, 2, desc.crcExtra === false ? null : clazz.MAGIC_NUMBER)
    out.writeUInt16LE(crc, out.length - 2)
  }
  if (desc.signed) out = protocol.sign(out, 1, Buffer.alloc(32, 7))
  return out
}

// Fields of a decoded message as JSON values (64-bit integers as numbers).
function fields(data) {
  const out = {}
  for (const [k, v] of Object.entries(data)) out[k] = typeof v === 'bigint' ? Number(v) : v
  return out
}

async function parse(hex) {
  let crcErrors = 0
  const splitter = new mav.MavLinkPacketSplitter({}, { onCrcError: () => ++crcErrors })
  const packets = Readable.from([Buffer.from(hex, 'hex')]).pipe(splitter).pipe(new mav.MavLinkPacketParser())
  for await (const packet of packets) {
    const h = packet.header
    const clazz = registry[h.msgid]
    const line = {
      v: packet.protocol instanceof mav.MavLinkProtocolV2 ? 2 : 1,
      sysid: h.sysid, compid: h.compid, seq: h.seq, msgid: h.msgid, len: h.payloadLength,
      msg: clazz ? clazz.MSG_NAME : null,
      ...(clazz ? fields(packet.protocol.data(packet.payload, clazz)) : {})
    }
    console.log(JSON.stringify(line))
  }
  if (crcErrors) console.log(JSON.stringify({ crcErrors }))
}

const [mode, arg] = process.argv.slice(2)
if (mode === 'frames') {
  for (const desc of JSON.parse(arg)) console.log((desc.v === 2 ? frameV2(desc) : frameV1(desc)).toString('hex'))
} else if (mode === 'parse') {
  parse(arg ?? '')
} else if (mode === 'table') {
  for (const id of Object.keys(registry).map(Number).sort((a, b) => a - b)) {
    const c = registry[id]
    console.log(id, v1Length(c), c.PAYLOAD_LENGTH, c.MAGIC_NUMBER, c.MSG_NAME)
  }
} else {
  console.error('usage: mavframes.js frames JSON | parse HEX | table')
  process.exit(2)
}
