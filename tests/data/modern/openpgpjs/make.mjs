// Makes the OpenPGP.js fixtures of tests/data/modern/ (keys ojs-*.sec and
// messages msg-ojs-*.asc). Run by ../make-modern-fixtures.sh after `npm ci`
// in this folder:
//
//   node make.mjs OUTPUT-FOLDER [--force]
//
// Keys that exist are read and kept (so that their fingerprints stay the
// same); messages are made when missing, or all again with --force. Each
// secret key is checked to be stored without protection (S2K usage 0)
// before it is written.
import * as openpgp from 'openpgp';
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const [out, flag] = process.argv.slice(2);
if (!out) throw new Error('usage: node make.mjs OUTPUT-FOLDER [--force]');
const force = flag === '--force';
// Every key, signature and literal packet is dated 2020-01-01 00:00:00 UTC.
const date = new Date(Date.UTC(2020, 0, 1));
const { enums } = openpgp;

function checkUnprotected(key, name) {
  for (const packet of [key.keyPacket, ...key.subkeys.map((s) => s.keyPacket)]) {
    if (!packet.isDecrypted() || packet.s2kUsage !== 0) {
      throw new Error(`${name}: a secret key is protected (S2K usage ${packet.s2kUsage})`);
    }
  }
}

// key(NAME, generateKey options, config): reads NAME.sec, or makes it.
async function key(name, options, config) {
  const file = join(out, `${name}.sec`);
  let privateKey;
  if (existsSync(file)) {
    privateKey = await openpgp.readPrivateKey({ binaryKey: await readFile(file) });
  } else {
    ({ privateKey } = await openpgp.generateKey({ ...options, date, format: 'object', config }));
    checkUnprotected(privateKey, name);
    await writeFile(file, privateKey.write());
    console.log(`${name}.sec: made by OpenPGP.js (${JSON.stringify({ ...options, config })})`);
  }
  checkUnprotected(privateKey, name);
  return privateKey;
}

// Version 6 keys announce SEIPD v2 and the cipher suites AES-256/AES-128
// with GCM, EAX and OCB (config.aeadProtect at generation).
const v6x25519 = await key(
  'ojs-v6-x25519',
  { type: 'curve25519', userIDs: [{ name: 'V6 X25519 Test', email: 'v6-x25519@example.org' }] },
  { v6Keys: true, aeadProtect: true },
);
const v6x448 = await key(
  'ojs-v6-x448',
  { type: 'curve448', userIDs: [{ name: 'V6 X448 Test', email: 'v6-x448@example.org' }] },
  { v6Keys: true, aeadProtect: true },
);
// A version 4 key on the legacy curves (EdDSA 22, ECDH 18 on Curve25519)
// that announces SEIPD v2.
const v4cv25519 = await key(
  'ojs-v4-cv25519',
  { type: 'ecc', curve: 'curve25519Legacy', userIDs: [{ name: 'V4 Cv25519 Test', email: 'v4-cv25519@example.org' }] },
  { v6Keys: false, aeadProtect: true },
);
// A version 4 key with the new algorithms (Ed25519 27, X25519 25) that does
// not announce SEIPD v2: mail to it is SEIPD v1 with a v3 PKESK.
const v4x25519 = await key(
  'ojs-v4-x25519',
  { type: 'curve25519', userIDs: [{ name: 'V4 X25519 Test', email: 'v4-x25519@example.org' }] },
  { v6Keys: false, aeadProtect: false },
);

// msg(NAME, ENTITY, encrypt options, config): msg-NAME.asc from ENTITY.
async function msg(name, entity, options, config) {
  const file = join(out, `msg-${name}.asc`);
  if (!force && existsSync(file)) return;
  const message = await openpgp.createMessage({ binary: await readFile(join(out, entity)), date });
  const armored = await openpgp.encrypt({ message, ...options, date, config });
  await writeFile(file, armored);
  console.log(`msg-${name}.asc: made by OpenPGP.js (from ${entity}; config ${JSON.stringify(config)})`);
}

const aes128 = enums.symmetric.aes128;
const aes256 = enums.symmetric.aes256;
await msg('ojs-ocb', 'hello.txt', { encryptionKeys: v6x25519 },
  { preferredAEADAlgorithm: enums.aead.ocb, preferredSymmetricAlgorithm: aes256 });
await msg('ojs-eax', 'utf8.txt', { encryptionKeys: v6x25519 },
  { preferredAEADAlgorithm: enums.aead.eax, preferredSymmetricAlgorithm: aes128,
    preferredCompressionAlgorithm: enums.compression.zlib });
await msg('ojs-gcm', 'hello.txt', { encryptionKeys: v6x25519 },
  { preferredAEADAlgorithm: enums.aead.gcm, preferredSymmetricAlgorithm: aes256 });
await msg('ojs-chunks', 'large.txt', { encryptionKeys: v6x25519 },
  { preferredAEADAlgorithm: enums.aead.gcm, preferredSymmetricAlgorithm: aes256, aeadChunkSizeByte: 0 });
await msg('ojs-x448', 'hello.txt', { encryptionKeys: v6x448 },
  { preferredAEADAlgorithm: enums.aead.ocb, preferredSymmetricAlgorithm: aes256 });
await msg('ojs-signed', 'utf8.txt', { encryptionKeys: v6x25519, signingKeys: v6x25519 },
  { preferredAEADAlgorithm: enums.aead.ocb, preferredSymmetricAlgorithm: aes256 });
await msg('ojs-v4-cv25519', 'hello.txt', { encryptionKeys: v4cv25519 },
  { preferredAEADAlgorithm: enums.aead.ocb, preferredSymmetricAlgorithm: aes256 });
await msg('ojs-v4-x25519', 'hello.txt', { encryptionKeys: v4x25519 },
  { preferredSymmetricAlgorithm: aes256 });
