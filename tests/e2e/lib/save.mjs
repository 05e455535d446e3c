// Collector saves for the host tests, written as the addon writes them: version-4 rows (JSON text,
// raw DEFLATE, padded Base64) with an honest hash chain, in the game folder's layout.

import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateRawSync } from 'node:zlib';

// An encoded row: the JSON text compressed as one raw DEFLATE stream, then Base64.
export const encodeRow = (row) => deflateRawSync(Buffer.from(JSON.stringify(row))).toString('base64');

// The save's chain link: djb2 over "previous|row", 32 bits, as 8 lower-case hexadecimal digits.
export function chainHash(previous, encoded) {
  let h = 5381;
  for (const byte of Buffer.from(previous + '|' + encoded, 'latin1')) h = (Math.imul(h, 33) + byte) >>> 0;
  return h.toString(16).padStart(8, '0');
}

// A version-4 save text around the rows.
export function v4Save(rows, install) {
  const base = '0badc0de';
  let prev = base;
  const encoded = [];
  const hashes = [];
  for (const row of rows) {
    const text = encodeRow(row);
    prev = chainHash(prev, text);
    encoded.push(`"${text}",`);
    hashes.push(`"${prev}",`);
  }
  return 'QuorvelDB = {\n["version"]=4,\n["build"]="1.15.7.60000",\n["interface"]=16001,\n' +
    `["install"]="${install}",\n["chainBase"]="${base}",\n["chainHead"]="${prev}",\n` +
    `["rows"]={${encoded.join('')}},\n["hashes"]={${hashes.join('')}},\n}\n`;
}

// A WoW Forever copy under `dir` (the install's .build.info, the copy's .flavor.info) with one
// account whose collector save is `save`; gives the copy's folder.
export function gameFolder(dir, account, save) {
  const copy = path.join(dir, '_forever_');
  const saved = path.join(copy, 'WTF', 'Account', account, 'SavedVariables');
  mkdirSync(saved, { recursive: true });
  writeFileSync(path.join(dir, '.build.info'), 'Product|Version\nwowf|1.15.7\n');
  writeFileSync(path.join(copy, '.flavor.info'), 'Product Flavor!STRING:0\nwowf\n');
  writeFileSync(path.join(saved, 'QuorvelCollector.lua'), save);
  return copy;
}
