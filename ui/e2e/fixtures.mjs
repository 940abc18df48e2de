// Real trees and a real signing key for the end-to-end tests of the main road.
import { createHash, generateKeyPairSync, randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { deflateSync } from "node:zlib";

// An Ed25519 key file as the user's own tool would write it (the program never makes keys).
export function writeSigningKey(path) {
  const { privateKey, publicKey } = generateKeyPairSync("ed25519");
  const seed = Buffer.from(privateKey.export({ format: "jwk" }).d, "base64url");
  const pub = Buffer.from(publicKey.export({ format: "jwk" }).x, "base64url");
  const key = {
    private_key: seed.toString("hex"),
    public_key: pub.toString("hex"),
    key_id: createHash("sha256").update(pub).digest().subarray(0, 8).toString("hex"),
    created_at: "2025-01-01T00:00:00Z",
    algorithm: "Ed25519",
  };
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, JSON.stringify(key), { mode: 0o600 });
  chmodSync(path, 0o600);
}

// Two groups of exact copies and one file of its own; each copy lives in another folder.
export function writeDuplicateTree(root) {
  const files = {};
  const put = (rel, bytes) => {
    const path = join(root, rel);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, bytes);
    files[rel] = createHash("sha256").update(bytes).digest("hex");
  };
  const clip = randomBytes(96 * 1024);
  const notes = randomBytes(64 * 1024);
  put("Footage/clip.mov", clip);
  put("Backup/clip.mov", clip);
  put("Docs/notes.pdf", notes);
  put("Old/notes.pdf", notes);
  put("Docs/unique.txt", randomBytes(40 * 1024));
  return files;
}

// Large flat PNG images (8192 × 8192, about 200 KB each): the scanner spends
// over half a second of processor time decoding and fingerprinting each, so a
// full scan of many of them keeps running for seconds on any machine, however
// fast it walks small files.
export function writeLargeImages(root, count) {
  const side = 8192;
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header.set([8, 2, 0, 0, 0], 8); // 8-bit RGB, no interlace
  const rows = Buffer.alloc((1 + side * 3) * side); // filter byte 0, black pixels
  const png = Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("IDAT", deflateSync(rows, { level: 9 })),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
  mkdirSync(root, { recursive: true });
  for (let i = 0; i < count; i++) writeFileSync(join(root, `large-${i}.png`), png);
}

// A JPEG whose EXIF segment says: turn 90° clockwise to view.
export function turnedClockwise(jpeg) {
  const tiff = Buffer.from([0x49, 0x49, 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0]);
  const body = Buffer.concat([Buffer.from("Exif\0\0", "latin1"), tiff]);
  const head = Buffer.from([0xff, 0xe1, (body.length + 2) >> 8, (body.length + 2) & 0xff]);
  return Buffer.concat([jpeg.subarray(0, 2), head, body, jpeg.subarray(2)]);
}

function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const framed = Buffer.alloc(body.length + 8);
  framed.writeUInt32BE(data.length, 0);
  body.copy(framed, 4);
  framed.writeUInt32BE(crc32(body), body.length + 4);
  return framed;
}

function crc32(bytes) {
  let crc = 0xffffffff;
  for (const byte of bytes) {
    crc ^= byte;
    for (let bit = 0; bit < 8; bit++) crc = (crc >>> 1) ^ (0xedb88320 & -(crc & 1));
  }
  return (crc ^ 0xffffffff) >>> 0;
}

/** The digest of each file of the tree that is still where it was, or null where it is gone. */
export function digestsOf(root, files) {
  const now = {};
  for (const rel of Object.keys(files)) {
    const path = join(root, rel);
    now[rel] = existsSync(path) ? createHash("sha256").update(readFileSync(path)).digest("hex") : null;
  }
  return now;
}
