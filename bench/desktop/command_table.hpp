// The commands of one window as the benchmarks call them: through their
// entries of the dispatcher's table, the arguments given as JSON text and
// decoded, the reply encoded, as the page's calls reach them.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dispatcher.hpp"
#include "zorvin/base/json.hpp"

namespace zorvin::bench {

class CommandTable {
  public:
    explicit CommandTable(std::vector<desktop::Command> table) : table_(std::move(table)) {}

    // The reply of `name` to the arguments `args` (JSON text), or the
    // command's message as the failure.
    desktop::Reply call(std::string_view name, const std::string& args) const {
        const auto found =
            std::ranges::find_if(table_, [&](const desktop::Command& c) { return c.name == name; });
        auto parsed = json::parse(args);
        if (found == table_.end() || !parsed)
            std::abort();
        return found->run(*parsed);
    }

  private:
    std::vector<desktop::Command> table_;
};

// `text` as a JSON string.
inline std::string quoted(const std::string& text) {
    json::Writer writer;
    writer.string(text);
    return std::move(writer).take();
}

}  // namespace zorvin::bench
