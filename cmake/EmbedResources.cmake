# Writes a C++ source that holds every file of RESOURCE_FILES as a byte array,
# looked up by file name through zorvin::resources::find. Run as a script:
#   cmake -DOUTPUT=<file.cpp> -DRESOURCE_FILES="a;b" -P EmbedResources.cmake
set(body "")
set(table "")
set(index 0)
foreach(resource IN LISTS RESOURCE_FILES)
  get_filename_component(name ${resource} NAME)
  file(READ ${resource} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND body "constexpr char resource_${index}[] = {${bytes} '\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(resource_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUTPUT}.new "// Generated from zorvin-core/resources at build time; do not edit.
#include \"zorvin/base/resources.hpp\"

#include <array>
#include <utility>

namespace zorvin::resources {
namespace {
${body}
constexpr std::array<std::pair<std::string_view, std::string_view>, ${index}> kTable{{
${table}}};
}  // namespace

std::optional<std::string_view> find(std::string_view name) {
    for (const auto& [entry_name, bytes] : kTable)
        if (entry_name == name) return bytes;
    return std::nullopt;
}

}  // namespace zorvin::resources
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
