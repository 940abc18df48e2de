// Real trees and a real signing key for the end-to-end tests of the main road.
import { createHash, generateKeyPairSync, randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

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

/** The digest of each file of the tree that is still where it was, or null where it is gone. */
export function digestsOf(root, files) {
  const now = {};
  for (const rel of Object.keys(files)) {
    const path = join(root, rel);
    now[rel] = existsSync(path) ? createHash("sha256").update(readFileSync(path)).digest("hex") : null;
  }
  return now;
}
