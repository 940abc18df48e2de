// DJ analysis files: beat grids, cue lists, path sections and others.
#include <cstdint>
#include <span>

#include "driver.hpp"
#include "scan/rekordbox/anlz_parser.hpp"
#include "support/anlz_writer.hpp"
#include "zorvin/scan/rekordbox.hpp"

namespace zorvin::fuzz {

std::vector<std::string> seeds() {
    namespace anlz = testing::anlz;
    // The second path is given as raw UTF-16 units: 0x00e9 stands alone, while 0xd83d 0xde00 is a
    // surrogate pair for U+1F600.
    return {
        anlz::file({anlz::beat_grid({{12800, 0}, {12800, 469}, {12850, 938}}),
                    anlz::cue_list({1, 2}), anlz::extended_cue_list({3}),
                    anlz::path("/Contents/Artist/Track.mp3")}),
        anlz::file({anlz::other("PWAV", 40), anlz::path_units({0x00e9, 0xd83d, 0xde00})}),
    };
}

// The same bytes go in twice, once as a view in memory and once through a .DAT file; both results
// are dropped.
void feed(std::string_view input) {
    (void)rekordbox::detail::parse_anlz(
        std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
    (void)rekordbox::read_anlz_file(input_file(input, "DAT"));
}

}  // namespace zorvin::fuzz
