# Script mode: writes a C++ source defining one byte array from a file.
#   cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<qualified name> -P EmbedFile.cmake
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX MATCH "^(.*)::([^:]+)$" _ "${SYMBOL}")
set(namespace ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include <cstddef>
#include <span>

namespace ${namespace} {
namespace {
const unsigned char bytes[] = {${bytes}};
}
std::span<const unsigned char> ${name}() { return bytes; }
}  // namespace ${namespace}
")
