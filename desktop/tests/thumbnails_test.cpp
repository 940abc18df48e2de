// The thumbnail service on real files: only paths of findings handed to the
// page are opened, never through a link, and each answer comes once.
#include "thumbnails.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "support/image_files.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::desktop {
namespace {

namespace fs = std::filesystem;
using zorvin::testing::TempDir;
using zorvin::testing::write_file;

// Turns the callback into a plain return value by blocking until it is called. The lambda may
// refer to the local promise because the function does not leave before the answer is in. A
// request that is never answered would hang here.
ThumbnailReply answer(const Thumbnails& thumbnails, const std::string& address) {
    std::promise<ThumbnailReply> reply;
    thumbnails.serve(address, [&reply](ThumbnailReply r) { reply.set_value(std::move(r)); });
    return reply.get_future().get();
}

// The list must not be empty, and its first path is copied before the list is moved away.
review::ReviewFinding finding_of(std::vector<fs::path> members) {
    review::ReviewFinding finding;
    finding.canonical_path = members.front();
    finding.member_paths = std::move(members);
    return finding;
}

// Counts the opens of files in one folder, as the kernel reports them.
class OpenWatch {
  public:
    // Non-blocking mode lets the read in opens() end when no events are left. The watch covers the
    // folder's direct entries but not those of its subfolders, so "sub" needs a watch of its own.
    explicit OpenWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
    }
    ~OpenWatch() { ::close(fd_); }
    // Reading takes the events out of the queue, so a second call counts only what has happened
    // since the first.
    int opens() const {
        alignas(inotify_event) char buffer[4096];
        int count = 0;
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            // Events differ in length: a fixed header followed by len bytes for the name, so each
            // step adds both.
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // An event without a name concerns the watched folder itself and is not counted.
                count += (event->mask & IN_OPEN) != 0 && event->len > 0;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

  private:
    int fd_;
};

TEST(Thumbnails, ServesOnlyFindingsImagesAndRefusesTheRestUnopened) {
    TempDir tmp;
    const fs::path dir = tmp.path() / "photos";
    fs::create_directories(dir / "sub");
    testing::write_png(dir / "a.png", testing::grey_image(640, 320, [](auto x, auto) {
                           return static_cast<std::uint8_t>(x % 256);
                       }));
    fs::copy_file(dir / "a.png", dir / "copy.png");
    // A valid picture in the same folder that is left out of the findings, so its refusal can only
    // be due to the list.
    fs::copy_file(dir / "a.png", dir / "outside.png");
    write_file(dir / "notes.txt", "text");
    write_file(dir / "broken.jpg", "not a jpeg");
    fs::copy_file(dir / "a.png", dir / "sub" / "linked.png");
    // Opening a pipe for reading normally waits for a writer, and none ever comes here, so the
    // service must not get stuck on it.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    const std::string a = (dir / "a.png").string();

    // The list is filled after the service is built; the same address is refused first and served
    // later, so additions take effect on a running service.
    FindingPaths shown;
    const Thumbnails thumbnails(shown);
    EXPECT_EQ(answer(thumbnails, thumbnail_address(a)).outcome, ThumbnailOutcome::refused)
        << "nothing is served before any findings are handed out";
    shown.add({finding_of({dir / "a.png", dir / "copy.png", dir / "notes.txt", dir / "broken.jpg",
                           dir / "pipe.png", dir / "sub" / "linked.png"})});
    // A link put at a member's path after the findings were read.
    fs::remove(dir / "sub" / "linked.png");
    // The link leads to a real picture outside the findings, so following it would give away a
    // file that was never shown.
    fs::create_symlink(dir / "outside.png", dir / "sub" / "linked.png");

    struct Case {
        std::string name;
        std::string address;
        ThumbnailOutcome outcome;
        bool opens;
    };
    // Refused means the address may not be served; failed means it may, but no picture could be
    // made, as with broken.jpg. The pipe is opened before it is refused, while the link is refused
    // with no open reported. Other spellings of a member's path are refused too, even when they
    // lead to the same file.
    const std::vector<Case> cases = {
        {"a member image", thumbnail_address(a), ThumbnailOutcome::image, true},
        {"outside the findings", thumbnail_address((dir / "outside.png").string()),
         ThumbnailOutcome::refused, false},
        {"a non-image member", thumbnail_address((dir / "notes.txt").string()),
         ThumbnailOutcome::refused, false},
        {"a dot-dot spelling", thumbnail_address((dir / "sub" / ".." / "a.png").string()),
         ThumbnailOutcome::refused, false},
        {"a doubled slash", thumbnail_address(dir.string() + "//a.png"), ThumbnailOutcome::refused,
         false},
        {"an unencoded slash", std::string(thumbnail_route) + a, ThumbnailOutcome::refused, false},
        {"a query", thumbnail_address(a) + "?x=1", ThumbnailOutcome::refused, false},
        {"a NUL", thumbnail_address(a) + "%00.png", ThumbnailOutcome::refused, false},
        {"a broken escape", thumbnail_address(a) + "%4", ThumbnailOutcome::refused, false},
        {"another route", "/assets/" + thumbnail_address(a).substr(thumbnail_route.size()),
         ThumbnailOutcome::refused, false},
        {"a pipe member", thumbnail_address((dir / "pipe.png").string()), ThumbnailOutcome::refused,
         true},
        {"a link planted at a member", thumbnail_address((dir / "sub" / "linked.png").string()),
         ThumbnailOutcome::refused, false},
        {"an undecodable member", thumbnail_address((dir / "broken.jpg").string()),
         ThumbnailOutcome::failed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New watches for each case keep the opens of earlier cases out of the count. They must
        // exist before the request is made and be read after its reply.
        const OpenWatch watch(dir);
        const OpenWatch watch_sub(dir / "sub");
        const OpenWatch watch_outside(tmp.path());
        const ThumbnailReply reply = answer(thumbnails, c.address);
        EXPECT_EQ(reply.outcome, c.outcome);
        EXPECT_EQ(reply.image != nullptr, c.outcome == ThumbnailOutcome::image);
        EXPECT_EQ(watch.opens() + watch_sub.opens() > 0, c.opens);
        // The parent folder is watched as well, so an open of anything directly in it would show.
        EXPECT_EQ(watch_outside.opens(), 0);
    }
    const ThumbnailReply image = answer(thumbnails, thumbnail_address(a));
    ASSERT_EQ(image.outcome, ThumbnailOutcome::image);
    // The picture of 640 by 320 is halved to 320 by 160, keeping its shape, and the original size
    // is reported beside it.
    EXPECT_EQ(image.image->size, (fingerprint::ImageDimensions{320, 160}));
    EXPECT_EQ(image.image->source_size, (fingerprint::ImageDimensions{640, 320}));
    EXPECT_EQ(image_size_text(image.image->source_size), "640x320");
    EXPECT_TRUE(image.image->png.starts_with("\x89PNG"));
    EXPECT_NE(image.image->png, testing::read_file(dir / "a.png")) << "never the file's own bytes";
}

TEST(Thumbnails, TheCacheServesTheSameFileAndNoticesAChangedOne) {
    TempDir tmp;
    const fs::path path = tmp.path() / "photo.png";
    // Both pictures are 40 by 20 and differ only in shade, so their size cannot give the change
    // away.
    auto shade = [](std::uint8_t value) {
        return testing::grey_image(40, 20, [value](auto, auto) { return value; });
    };
    testing::write_png(path, shade(10));
    FindingPaths shown;
    shown.add({finding_of({path})});
    const Thumbnails thumbnails(shown);
    const ThumbnailReply first = answer(thumbnails, thumbnail_address(path.string()));
    const ThumbnailReply again = answer(thumbnails, thumbnail_address(path.string()));
    ASSERT_EQ(first.outcome, ThumbnailOutcome::image);
    // This compares the two handles and not the pixels: the second reply must hold the very
    // picture made for the first.
    EXPECT_EQ(first.image, again.image) << "made once";
    // The new picture is finished under another name and then renamed over the old one, so the
    // path never holds a half-written file.
    testing::write_png(tmp.path() / "next.png", shade(200));
    fs::rename(tmp.path() / "next.png", path);
    const ThumbnailReply changed = answer(thumbnails, thumbnail_address(path.string()));
    ASSERT_EQ(changed.outcome, ThumbnailOutcome::image);
    EXPECT_NE(changed.image->png, first.image->png);
}

TEST(Thumbnails, ManyRequestsAreEachAnsweredOnce) {
    TempDir tmp;
    std::vector<fs::path> paths;
    for (int i = 0; i < 24; ++i) {
        paths.push_back(tmp.path() / ("p" + std::to_string(i) + ".png"));
        testing::write_png(paths.back(), testing::grey_image(64, 64, [i](auto x, auto) {
                               // The product wraps at 256, for example 63 times 23 is 1449 and
                               // gives 169. The factor makes the pictures differ from each other.
                               return static_cast<std::uint8_t>(x * i);
                           }));
    }
    FindingPaths shown;
    shown.add({finding_of(paths)});
    const Thumbnails thumbnails(shown, 4096);  // a cap smaller than two pictures
    // The 48 promises cover 24 paths, each asked for twice, at i and i + 24. The vector has its
    // full size from the start, as the callbacks keep references to its elements. A second answer
    // to one request would make set_value throw.
    std::vector<std::promise<ThumbnailReply>> replies(paths.size() * 2);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        thumbnails.serve(
            thumbnail_address(paths[i % paths.size()].string()),
            [&reply = replies[i]](ThumbnailReply r) { reply.set_value(std::move(r)); });
    }
    // Waiting for every reply also ensures that no callback is still to come when the promises are
    // destroyed.
    for (auto& reply : replies)
        EXPECT_EQ(reply.get_future().get().outcome, ThumbnailOutcome::image);
}

TEST(Thumbnails, AddressesNameTheirPathAndNothingElse) {
    // The samples hold characters with a meaning in addresses, such as the percent sign, question
    // mark and hash, as well as a blank and a letter outside ASCII.
    for (const std::string path :
         {"/photos/a b/ü.jpg", "/x/100%.png", "/x/a?b#c.png", "/(1)/it's.jpg"}) {
        SCOPED_TRACE(path);
        const std::string address = thumbnail_address(path);
        // The search starts after the route, which has slashes of its own. Finding none there
        // means those of the path were encoded.
        EXPECT_EQ(address.find('/', thumbnail_route.size()), std::string::npos);
        EXPECT_EQ(thumbnail_target(address), path);
    }
}

TEST(Thumbnails, TheCardsExtensionRule) {
    // Letter case does not matter. A name that is only ".jpg" has no extension, a dot at the end
    // gives an empty one, and ".jpg" in a folder's name says nothing about the file inside it.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/a/photo.JPG", true}, {"/a/b.jpeg", true},  {"/a/b.gif", true},
        {"/a/b.TIFF", true},    {"/a/.jpg", false},   {"/a/photo.", false},
        {"/a.jpg/b", false},    {"/a/b.heic", false}, {"/a/b", false},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(has_thumbnail_extension(path), expected) << path;
}

}  // namespace
}  // namespace zorvin::desktop
