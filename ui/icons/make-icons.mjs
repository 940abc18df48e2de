// Draws the application's icon set: a blue rounded square holding a white
// folder with a "Z" cut out. Run by hand after changing the drawing; the
// outputs are committed.
//   node make-icons.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, "ascii");
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(size, rgba) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(size, 0);
  header.writeUInt32BE(size, 4);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(rows, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(rows, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// Coverage of one unit-square pixel by the shape, by 4×4 supersampling.
function draw(size) {
  const rgba = Buffer.alloc(size * size * 4);
  const inRounded = (x, y, r) => {
    const cx = Math.min(Math.max(x, r), 1 - r);
    const cy = Math.min(Math.max(y, r), 1 - r);
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r;
  };
  const inFolder = (x, y) =>
    (x >= 0.2 && x <= 0.8 && y >= 0.34 && y <= 0.76) || (x >= 0.2 && x <= 0.46 && y >= 0.27 && y <= 0.36);
  const inZ = (x, y) => {
    if (x < 0.36 || x > 0.64 || y < 0.42 || y > 0.68) return false;
    if (y < 0.47 || y > 0.63) return true;
    const t = (y - 0.47) / 0.16;
    const edge = 0.64 - t * 0.28;
    return Math.abs(x - edge) < 0.045;
  };
  for (let py = 0; py < size; py++) {
    for (let px = 0; px < size; px++) {
      let bg = 0, fg = 0;
      for (let sy = 0; sy < 4; sy++) {
        for (let sx = 0; sx < 4; sx++) {
          const x = (px + (sx + 0.5) / 4) / size;
          const y = (py + (sy + 0.5) / 4) / size;
          if (!inRounded(x, y, 0.2)) continue;
          bg++;
          if (inFolder(x, y) && !inZ(x, y)) fg++;
        }
      }
      const i = (py * size + px) * 4;
      const f = fg / Math.max(bg, 1);
      const shade = py / size;
      rgba[i] = Math.round(10 * (1 - f) + 245 * f);
      rgba[i + 1] = Math.round((132 - 50 * shade) * (1 - f) + 245 * f);
      rgba[i + 2] = Math.round(255 * (1 - f) + 247 * f);
      rgba[i + 3] = Math.round((bg / 16) * 255);
    }
  }
  return rgba;
}

const here = new URL(".", import.meta.url);
for (const [name, size] of [["32x32.png", 32], ["128x128.png", 128], ["128x128@2x.png", 256], ["icon.png", 512]]) {
  writeFileSync(new URL(name, here), png(size, draw(size)));
}
// The window icon, kept decoded in the executable.
writeFileSync(new URL("32x32.rgba", here), draw(32));
