#include "zorvin/base/text_path.hpp"

#include <optional>

namespace zorvin {
namespace {

// The elements std::filesystem::path iterates after its root, as views into
// the text: names split at runs of "/", then one empty name when the text
// ends in "/" after a name. No allocation, so sorting millions of paths
// costs no more than comparing their bytes.
class Elements {
  public:
    explicit Elements(std::string_view text) : text_(text) {
        while (pos_ < text_.size() && text_[pos_] == '/')
            ++pos_;
    }

    std::optional<std::string_view> next() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] == '/')
            ++pos_;
        if (pos_ < text_.size()) {
            const std::size_t end = std::min(text_.find('/', pos_), text_.size());
            const std::string_view name = text_.substr(pos_, end - pos_);
            pos_ = end;
            after_name_ = true;
            return name;
        }
        if (after_name_ && pos_ > start) {
            after_name_ = false;
            return std::string_view();
        }
        return std::nullopt;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool after_name_ = false;
};

// Where the final name's extension starts, or npos when it has none: "." and
// ".." have none, nor a name whose only "." is its first byte.
std::size_t extension_start(std::string_view name) {
    if (name.empty() || (name.size() <= 2 && name.front() == '.'))
        return std::string_view::npos;
    const std::size_t dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

std::string_view name_of(std::string_view text) {
    if (text.empty() || text.back() == '/')
        return {};
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

}  // namespace

TextPath TextPath::filename() const {
    return TextPath(name_of(text_));
}

TextPath TextPath::parent_path() const {
    const std::string_view text = text_;
    const std::size_t first_name = text.find_first_not_of('/');
    if (first_name == std::string_view::npos)
        return *this;  // empty, or the root alone
    if (text.back() == '/')
        // The last element is the empty name after the separator: the parent
        // ends where the name before it does.
        return TextPath(text.substr(0, text.find_last_not_of('/') + 1));
    const std::size_t slash = text.rfind('/');
    if (slash == std::string_view::npos)
        return {};  // a single name
    const std::size_t before = text.find_last_not_of('/', slash);
    if (before == std::string_view::npos)
        return TextPath(text.substr(0, 1));  // only the root precedes the name
    return TextPath(text.substr(0, before + 1));
}

TextPath TextPath::extension() const {
    const std::string_view name = name_of(text_);
    const std::size_t dot = extension_start(name);
    return dot == std::string_view::npos ? TextPath() : TextPath(name.substr(dot));
}

TextPath TextPath::stem() const {
    const std::string_view name = name_of(text_);
    return TextPath(name.substr(0, extension_start(name)));
}

TextPath TextPath::relative_path() const {
    const std::size_t first_name = std::string_view(text_).find_first_not_of('/');
    return first_name == std::string_view::npos
               ? TextPath()
               : TextPath(std::string_view(text_).substr(first_name));
}

TextPath& TextPath::operator/=(const TextPath& tail) {
    if (tail.is_absolute() || text_.empty())
        return *this = tail;
    if (has_filename())
        text_ += '/';
    text_ += tail.text_;
    return *this;
}

int TextPath::compare(std::string_view a, std::string_view b) noexcept {
    if (a == b)
        return 0;
    const bool a_rooted = a.starts_with('/');
    if (a_rooted != b.starts_with('/'))
        return a_rooted ? 1 : -1;
    Elements left(a);
    Elements right(b);
    while (true) {
        const auto l = left.next();
        const auto r = right.next();
        if (!l || !r)
            return l ? 1 : (r ? -1 : 0);
        if (const int order = l->compare(*r); order != 0)
            return order;
    }
}

}  // namespace zorvin
