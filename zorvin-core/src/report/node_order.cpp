#include "report/node_order.hpp"

namespace zorvin::report::detail {

bool is_plain_path(std::string_view path) {
    if (path.size() < 2 || path.front() != '/' || path.back() == '/')
        return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::strong_ordering compare_plain_paths(std::string_view a, std::string_view b) {
    const auto [ia, ib] = std::ranges::mismatch(a, b);
    if (ia == a.end() || ib == b.end())
        return a.size() <=> b.size();  // a name's end, or a whole path, comes first
    if (*ia == '/')
        return std::strong_ordering::less;
    if (*ib == '/')
        return std::strong_ordering::greater;
    return static_cast<unsigned char>(*ia) <=> static_cast<unsigned char>(*ib);
}

std::uint64_t order_key(std::string_view path, std::size_t offset) {
    // Seven bytes of nine bits each: the end is 0, "/" is 1, a name byte b is
    // b + 1, so every byte keeps its place and the key orders exactly.
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 7; ++i) {
        const std::size_t at = offset + i;
        std::uint64_t code = 0;
        if (at < path.size())
            code = path[at] == '/' ? 1 : static_cast<unsigned char>(path[at]) + 1U;
        key = key << 9 | code;
    }
    return key;
}

}  // namespace zorvin::report::detail
