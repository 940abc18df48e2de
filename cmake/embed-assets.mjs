// Compresses every file of the front end's build folder with Brotli and writes
// a C++ source holding the asset table keyed by URL path ("/index.html", ...).
//   node embed-assets.mjs <dist folder> <output .cpp>
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, relative, sep } from "node:path";
import { brotliCompressSync, constants } from "node:zlib";

const [dist, output] = process.argv.slice(2);

function* files(dir) {
  for (const entry of readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) yield* files(path);
    else if (entry.isFile()) yield path;
  }
}

const arrays = [];
const rows = [];
let index = 0;
for (const path of files(dist)) {
  const plain = readFileSync(path);
  const packed = brotliCompressSync(plain, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: plain.length },
  });
  const key = "/" + relative(dist, path).split(sep).join("/");
  const bytes = Array.from(packed, (b) => b.toString()).join(",");
  arrays.push(`const unsigned char asset_${index}[] = {${bytes}};`);
  rows.push(`    {${JSON.stringify(key)}, {asset_${index}, ${packed.length}}, ${plain.length}},`);
  index += 1;
}

writeFileSync(
  output,
  `// Generated from the front end's build folder; do not edit.
#include "assets.hpp"

namespace zorvin::desktop {
namespace {
${arrays.join("\n")}
const EmbeddedAsset table[] = {
${rows.join("\n")}
};
}  // namespace

std::span<const EmbeddedAsset> embedded_assets() { return table; }
}  // namespace zorvin::desktop
`,
);
