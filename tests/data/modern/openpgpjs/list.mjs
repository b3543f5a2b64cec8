// Lists what OpenPGP.js 6 sees in the keys and messages of
// tests/data/modern/: every key packet, and every packet of a message, the
// ones inside the encrypted data too (decrypted with the given ring). Run by
// ../make-modern-fixtures.sh, which keeps the output as packets-openpgpjs.txt:
//
//   node list.mjs FOLDER KEY.sec... -- MESSAGE.asc:RING.sec:ENTITY...
//
// Names are relative to FOLDER. A literal data packet is followed by
// "= ENTITY" when its data is the entity octet for octet, else by "differs
// from ENTITY". OpenPGP.js reads all three data packets
// (SEIPD v1, SEIPD v2 and the AEAD packet of tag 20), so one view covers
// every producer.
import * as openpgp from 'openpgp';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';

const { enums } = openpgp;
const [folder, ...rest] = process.argv.slice(2);
const split = rest.indexOf('--');
const keyFiles = rest.slice(0, split);
const messages = rest.slice(split + 1).map((arg) => arg.split(':'));

const name = (table, value) => `${value} (${enums.read(table, value)})`;
const hex = (bytes) => Buffer.from(bytes).toString('hex').toUpperCase();
const day = (d) => d.toISOString().replace('.000Z', 'Z');

function describeKey(packet, role) {
  const info = packet.getAlgorithmInfo();
  const shape = info.curve ? ` curve ${info.curve}` : info.bits ? ` ${info.bits} bits` : '';
  const secret = packet.isDecrypted() ? `S2K usage ${packet.s2kUsage}` : 'protected';
  const kdf = packet.publicParams.kdfParams;
  const kek = kdf ? `, KDF hash ${name(enums.hash, kdf.hash)} KEK ${name(enums.symmetric, kdf.cipher)}` : '';
  return `  ${role} v${packet.version} algo ${name(enums.publicKey, packet.algorithm)}${shape}, ` +
    `created ${day(packet.created)}, ${secret}${kek}\n    key ID ${packet.getKeyID().toHex().toUpperCase()}, ` +
    `fingerprint ${packet.getFingerprint().toUpperCase()}`;
}

function describePacket(p) {
  switch (p.constructor.tag) {
    case enums.packet.publicKeyEncryptedSessionKey: {
      const to = p.version === 6
        ? (p.publicKeyFingerprint.length ? `key v${p.publicKeyVersion} fingerprint ${hex(p.publicKeyFingerprint)}` : 'wildcard')
        : `key ID ${p.publicKeyID.toHex().toUpperCase()}`;
      const cipher = p.version === 3 && p.sessionKeyAlgorithm ? `, cipher ${name(enums.symmetric, p.sessionKeyAlgorithm)}` : '';
      return `PKESK v${p.version}, algo ${name(enums.publicKey, p.publicKeyAlgorithm)}, ${to}${cipher}`;
    }
    case enums.packet.symEncryptedIntegrityProtectedData:
      return p.version === 2
        ? `SEIPD v2 (tag 18), cipher ${name(enums.symmetric, p.cipherAlgorithm)}, AEAD ${name(enums.aead, p.aeadAlgorithm)}, ` +
          `chunk size octet ${p.chunkSizeByte} (${2 ** (p.chunkSizeByte + 6)} octets), salt ${p.salt.length} octets`
        : 'SEIPD v1 (tag 18, MDC)';
    case enums.packet.aeadEncryptedData:
      return `AEAD encrypted data v${p.version} (tag 20), cipher ${name(enums.symmetric, p.cipherAlgorithm)}, ` +
        `AEAD ${name(enums.aead, p.aeadAlgorithm)}, chunk size octet ${p.chunkSizeByte} ` +
        `(${2 ** (p.chunkSizeByte + 6)} octets), IV ${p.iv.length} octets`;
    case enums.packet.compressedData:
      return `compressed data, algo ${name(enums.compression, p.algorithm)}`;
    case enums.packet.literalData:
      return `literal data, format '${String.fromCharCode(p.format)}', file name "${p.filename}", ` +
        `date ${day(p.date)}, ${p.getBytes().length} octets`;
    case enums.packet.onePassSignature:
      return `one-pass signature v${p.version}, type ${p.signatureType}, hash ${name(enums.hash, p.hashAlgorithm)}, ` +
        `algo ${name(enums.publicKey, p.publicKeyAlgorithm)}, ` +
        (p.version === 6 ? `fingerprint ${hex(p.issuerFingerprint)}, salt ${p.salt.length} octets` : `key ID ${p.issuerKeyID.toHex().toUpperCase()}`) +
        `, last ${p.flags}`;
    case enums.packet.signature:
      return `signature v${p.version}, type ${p.signatureType}, hash ${name(enums.hash, p.hashAlgorithm)}, ` +
        `algo ${name(enums.publicKey, p.publicKeyAlgorithm)}, issuer ${p.issuerKeyID.toHex().toUpperCase()}` +
        (p.version === 6 ? `, salt ${p.salt.length} octets` : '') + `, created ${day(p.created)}`;
    default:
      return `packet tag ${p.constructor.tag}`;
  }
}

// OpenPGP.js hands the packets after a literal data packet on as a stream
// of their own (list.stream): read them too.
async function allPackets(list) {
  const packets = [...list];
  if (list.stream) {
    const reader = list.stream.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      packets.push(value);
    }
  }
  return packets;
}

async function listPackets(list, depth, entity) {
  for (const p of await allPackets(list)) {
    let line = describePacket(p);
    if (p.constructor.tag === enums.packet.literalData && entity) {
      const same = Buffer.from(p.getBytes()).equals(await readFile(join(folder, entity)));
      line += same ? ` = ${entity}` : ` differs from ${entity}`;
    }
    console.log(`${'  '.repeat(depth)}${line}`);
    if (p.constructor.tag === enums.packet.compressedData) await listPackets(p.packets, depth + 1, entity);
  }
}

console.log('# Keys (OpenPGP.js readPrivateKeys)');
for (const file of keyFiles) {
  console.log(`${file}:`);
  const keys = await openpgp.readPrivateKeys({ binaryKeys: await readFile(join(folder, file)) });
  for (const key of keys) {
    console.log(describeKey(key.keyPacket, 'primary'));
    for (const sub of key.subkeys) console.log(describeKey(sub.keyPacket, 'subkey '));
  }
}

console.log('\n# Messages (OpenPGP.js readMessage, then decrypted with the ring)');
for (const [file, ring, entity] of messages) {
  console.log(`${file} (ring ${ring}):`);
  const message = await openpgp.readMessage({ armoredMessage: await readFile(join(folder, file), 'utf8') });
  await listPackets(message.packets, 1);
  const keys = await openpgp.readPrivateKeys({ binaryKeys: await readFile(join(folder, ring)) });
  try {
    const inner = await message.decrypt(keys);
    await listPackets(inner.packets, 2, entity);
  } catch (e) {
    console.log(`    (OpenPGP.js does not decrypt it: ${e.message.split('\n')[0]})`);
  }
}
