/*
 * Serves small pictures of files by address, decoding in a bounded number of pool tasks and
 * keeping results in a cache limited by size. serve turns the address back into a path, refuses at
 * once what has no image extension or was not shown, and queues the rest. The drain tasks empty
 * that queue through answer, which decodes only on a cache miss. One mutex guards queue, task
 * count and cache; it is not held during decoding or while done is called.
 */
#include "thumbnails.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "worker_pool.hpp"
#include "zorvin/base/fsops.hpp"
#include "zorvin/base/hex.hpp"
#include "zorvin/base/text.hpp"

namespace zorvin::desktop {
namespace {

constexpr std::array<std::string_view, 8> kThumbnailExtensions = {"jpg",  "jpeg", "png", "gif",
                                                                  "webp", "bmp",  "tif", "tiff"};
// Decodes at a time: one per core (2 to 8), so a finding's pictures arrive
// together without a thread for every member.
int most_decodes() {
    // hardware_concurrency may return 0 when the number is unknown, which the clamp raises to 2;
    // 16 cores give 8.
    static const int most =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    return most;
}
// What an entry costs beyond its picture: the key, the list and map nodes.
constexpr std::size_t kEntryOverhead = 256;

// The same file while its identity and its last change stay the same.
std::string identity_of(const struct stat& status) {
    // The change time is included because a program can set the modification time back after
    // rewriting a file; the new ctime still gives a new key.
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino) + ":" +
           std::to_string(status.st_size) + ":" + std::to_string(status.st_mtim.tv_sec) + "." +
           std::to_string(status.st_mtim.tv_nsec) + ":" + std::to_string(status.st_ctim.tv_sec) +
           "." + std::to_string(status.st_ctim.tv_nsec);
}

}  // namespace

int thumbnail_status(ThumbnailOutcome outcome) {
    switch (outcome) {
        case ThumbnailOutcome::image:
            return 200;
        case ThumbnailOutcome::refused:
            return 404;
        case ThumbnailOutcome::failed:
            return 415;
    }
    return 404;
}

std::string image_size_text(const fingerprint::ImageDimensions& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string thumbnail_address(std::string_view path) {
    static constexpr std::string_view kKept = "-_.!~*'()";
    std::string out(thumbnail_route);
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        // isalnum follows the locale and may accept bytes from 0x80 up; the second test sends
        // those to the escape. The text a b becomes a%20b.
        if (std::isalnum(byte) != 0 && byte < 0x80) {
            out += c;
        } else if (kKept.find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%' + hex::encode(std::string_view(&c, 1));
        }
    }
    return out;
}

std::optional<std::string> thumbnail_target(std::string_view address_path) {
    if (!address_path.starts_with(thumbnail_route))
        return std::nullopt;
    const std::string_view encoded = address_path.substr(thumbnail_route.size());
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        // thumbnail_address escapes these three, so an address it made holds none of them raw.
        if (c == '/' || c == '?' || c == '#')
            return std::nullopt;
        if (c != '%') {
            path += c;
            continue;
        }
        // Two digits must follow: %41 at the very end passes, as i + 2 is the last index, while %4
        // is refused.
        if (i + 2 >= encoded.size())
            return std::nullopt;
        const auto byte = hex::decode(encoded.substr(i + 1, 2));
        if (!byte)
            return std::nullopt;
        path += static_cast<char>(byte->front());
        i += 2;
    }
    // A null byte would cut the path short in calls that take C strings, so another file could be
    // opened than the one looked up.
    if (path.empty() || path.find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

bool has_thumbnail_extension(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    // No dot, only a leading one as in .png, or a final one all mean no extension; photo.old.PNG
    // passes as png.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return false;
    const std::string extension = text::ascii_lower(name.substr(dot + 1));
    return std::ranges::find(kThumbnailExtensions, extension) != kThumbnailExtensions.end();
}

// Owned jointly by Thumbnails and its drain tasks, so a task still running keeps it alive after
// the Thumbnails object is gone.
struct Thumbnails::State {
    struct Job {
        std::string path;
        std::function<void(ThumbnailReply)> done;
    };
    struct Entry {
        std::string identity;
        std::shared_ptr<const fingerprint::ImageThumbnail> image;  // null: the decode failed
    };

    explicit State(std::size_t cap) : cache_bytes(cap) {}

    // Takes the queued jobs one by one until none is left.
    static void drain(const std::shared_ptr<State>& self) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(self->mutex);
                // The count drops under the same lock that saw the queue empty. Otherwise serve
                // could add a job in between, still count this task as running, start none and
                // leave the job waiting.
                if (self->queue.empty()) {
                    --self->running;
                    return;
                }
                job = std::move(self->queue.front());
                self->queue.pop_front();
            }
            job.done(self->answer(job.path));
        }
    }

    ThumbnailReply answer(const std::string& path) {
        auto file = fsops::open_regular_no_links(path);
        if (!file)
            return {ThumbnailOutcome::refused, nullptr};
        // Taken from the open file, so key and descriptor refer to one file even if the path is
        // replaced meanwhile.
        const std::string identity = identity_of(file->status());
        if (auto cached = lookup(identity))
            return reply_of(*cached);
        auto made = fingerprint::image_thumbnail(path, file->fd());
        std::shared_ptr<const fingerprint::ImageThumbnail> image;
        if (made)
            image = std::make_shared<const fingerprint::ImageThumbnail>(std::move(*made));
        // A failed decode is kept too, as a null image, so while that entry stays cached an
        // unchanged broken file is not decoded again.
        keep(identity, image);
        return reply_of(image);
    }

    static ThumbnailReply reply_of(std::shared_ptr<const fingerprint::ImageThumbnail> image) {
        if (!image)
            return {ThumbnailOutcome::failed, nullptr};
        return {ThumbnailOutcome::image, std::move(image)};
    }

    static std::size_t cost(const Entry& entry) {
        return kEntryOverhead + entry.identity.size() + (entry.image ? entry.image->png.size() : 0);
    }

    // No value means not cached; a null pointer inside means cached as a failed decode.
    std::optional<std::shared_ptr<const fingerprint::ImageThumbnail>> lookup(
        const std::string& identity) {
        std::lock_guard lock(mutex);
        auto found = index.find(identity);
        if (found == index.end())
            return std::nullopt;
        // Splicing moves the node to the front and leaves the iterators in index valid.
        recent.splice(recent.begin(), recent, found->second);
        return found->second->image;
    }

    void keep(const std::string& identity,
              std::shared_ptr<const fingerprint::ImageThumbnail> image) {
        std::lock_guard lock(mutex);
        // Two tasks can miss on the same file and both decode it; the second result is dropped
        // here.
        if (index.contains(identity))
            return;
        recent.push_front(Entry{identity, std::move(image)});
        index.emplace(identity, recent.begin());
        used += cost(recent.front());
        // Evicts from the least recently used end. An entry bigger than the whole limit goes too,
        // after all others; its reply still holds the image through its own pointer.
        while (used > cache_bytes && !recent.empty()) {
            used -= cost(recent.back());
            index.erase(recent.back().identity);
            recent.pop_back();
        }
    }

    const std::size_t cache_bytes;
    std::mutex mutex;
    std::deque<Job> queue;
    int running = 0;
    std::list<Entry> recent;  // most recently used first
    std::unordered_map<std::string, std::list<Entry>::iterator> index;
    std::size_t used = 0;
};

Thumbnails::Thumbnails(const FindingPaths& shown, std::size_t cache_bytes)
    : shown_(shown), state_(std::make_shared<State>(cache_bytes)) {}

void Thumbnails::serve(std::string_view address_path,
                       std::function<void(ThumbnailReply)> done) const {
    std::optional<std::string> path = thumbnail_target(address_path);
    if (!path || !has_thumbnail_extension(*path) || !shown_.contains(*path))
        return done({ThumbnailOutcome::refused, nullptr});
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back({std::move(*path), std::move(done)});
        // Counted here and not in the task, so calls in quick succession cannot start too many:
        // with a limit of 4, ten requests before any task ends start 4 tasks, which share all ten
        // jobs.
        if (state_->running < most_decodes()) {
            ++state_->running;
            start = true;
        }
    }
    if (start)
        blocking_pool().submit([state = state_] { State::drain(state); });
}

}  // namespace zorvin::desktop
