// The application context and the embedded front end: every asset decodes,
// the page carries the same policy the shell sends, and start-up's fatal texts.
#include "app_context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "assets.hpp"
#include "bridge_script.hpp"
#include "menu_model.hpp"
#include "startup.hpp"
#include "thumbnails.hpp"

namespace zorvin::desktop {
namespace {

TEST(EmbeddedAssets, EveryAssetDecodesToItsFile) {
    auto assets = embedded_assets();
    ASSERT_FALSE(assets.empty());
    for (const auto& asset : assets) {
        SCOPED_TRACE(std::string(asset.path));
        EXPECT_TRUE(asset.path.starts_with("/"));
        auto plain = decompress(asset.brotli, asset.plain_size);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(plain->size(), asset.plain_size);
        // Compression may make a small or dense file slightly larger, so a little growth is
        // allowed: an asset of 100 bytes may take up to 115 compressed.
        EXPECT_LT(asset.brotli.size(), asset.plain_size + 16);
    }
}

TEST(EmbeddedAssets, DamagedStreamsAreRefused) {
    const auto* index = find_asset(embedded_assets(), "/index.html");
    ASSERT_NE(index, nullptr);
    // The first half of a valid stream: it starts correctly but ends too early, so decompress has
    // to notice the missing end rather than return what it has so far.
    std::vector<unsigned char> cut(index->brotli.begin(),
                                   index->brotli.begin() + index->brotli.size() / 2);
    EXPECT_FALSE(decompress(cut, index->plain_size).has_value());
    // Here the stream is whole and only the stated size is one byte short, which shows that
    // plain_size is enforced and is not just a hint for the buffer.
    EXPECT_FALSE(decompress(index->brotli, index->plain_size - 1).has_value());
}

TEST(EmbeddedAssets, IndexCarriesTheContextPolicyAndReferencesOnlyEmbeddedFiles) {
    const AppContext context = assemble_context(embedded_assets());
    // The window's url has no leading slash while asset paths begin with one, so it is added for
    // the lookup.
    const auto* index = find_asset(context.assets, "/" + std::string(context.window.url));
    ASSERT_NE(index, nullptr);
    const std::string html = decompress(index->brotli, index->plain_size).value();
    // The policy must appear in the page character for character, so a change to the context's
    // policy needs the same change in the HTML.
    EXPECT_NE(html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                        std::string(context.csp) + "\""),
              std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html.find("<title>Quillmoor Zorvin</title>"), std::string::npos);
    // Matches only double-quoted addresses that start with a slash; the capture is the path
    // without its quotes.
    std::regex reference(R"re((?:src|href)="(/[^"]+)")re");
    int references = 0;
    for (std::sregex_iterator it(html.begin(), html.end(), reference), end; it != end; ++it) {
        const std::string path = (*it)[1];
        SCOPED_TRACE(path);
        ++references;
        // The bridge script is accepted by its path alone, without being looked up among the
        // embedded assets.
        EXPECT_TRUE(path == bridge_script_path || find_asset(context.assets, path) != nullptr);
    }
    // Without this floor the loop would also pass when the expression matched nothing.
    EXPECT_GE(references, 3);
    EXPECT_EQ(find_asset(context.assets, "/missing.js"), nullptr);
    // Lookup is by exact path: the same name without its leading slash is not found.
    EXPECT_EQ(find_asset(context.assets, "index.html"), nullptr);
}

TEST(AppContext, FixedValues) {
    const AppContext c = assemble_context({});
    EXPECT_EQ(c.product_name, "Quillmoor Zorvin");
    EXPECT_EQ(c.version, "2.3.0");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.title, "Quillmoor Zorvin");
    EXPECT_EQ(c.window.width, 1200);
    EXPECT_EQ(c.window.height, 800);
    EXPECT_EQ(c.window.min_width, 800);
    EXPECT_EQ(c.window.min_height, 600);
    EXPECT_EQ(c.icon_rgba.size(), 4096u);
    EXPECT_TRUE(c.csp.starts_with(
        "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src"));
    // Help addresses are the website followed by a path such as /support.html, as the menu test
    // below shows, so a slash at the end would be doubled.
    EXPECT_FALSE(c.website.ends_with("/"));
}

// Each directive of the policy and exactly the sources it admits: images
// from the page itself and its thumbnail route, everything else from the
// page alone; nothing remote, no inline script, no other scheme.
TEST(AppContext, PolicyAdmitsNoOtherSource) {
    const AppContext c = assemble_context({});
    std::map<std::string, std::set<std::string>> directives;
    std::istringstream policy{std::string(c.csp)};
    for (std::string directive; std::getline(policy, directive, ';');) {
        // Reading by words drops the space after each semicolon: " script-src 'self'" gives the
        // name script-src and the one source 'self'.
        std::istringstream words(directive);
        std::string name;
        words >> name;
        // A repeated name would merge into one set here, while browsers ignore the second
        // directive, so the comparison below would describe a policy that is not in force.
        ASSERT_FALSE(directives.contains(name)) << name;
        auto& sources = directives[name];
        for (std::string source; words >> source;)
            sources.insert(source);
    }
    const std::string thumbnails = std::string("zorvin://localhost") + std::string(thumbnail_route);
    const std::map<std::string, std::set<std::string>> expected = {
        {"default-src", {"'self'"}},         {"style-src", {"'self'", "'unsafe-inline'"}},
        {"script-src", {"'self'"}},          {"connect-src", {"'self'"}},
        {"img-src", {"'self'", thumbnails}},
    };
    // Comparing the whole map also catches an added directive or source, while the order in which
    // they are written does not matter.
    EXPECT_EQ(directives, expected);
    EXPECT_TRUE(thumbnails.ends_with("/"))
        << "a path source without the slash admits one address only";
}

TEST(AppContext, MediaTypes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/index.html", "text/html"},          {"/assets/index-abc.js", "text/javascript"},
        {"/assets/index-abc.css", "text/css"}, {"/icon.png", "image/png"},
        {"/blob", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(media_type(path), type) << path;
}

TEST(AppContext, DataDirectoryFollowsXdg) {
    struct Case {
        const char* xdg;
        const char* home;
        std::string expected;
    };
    // Only an absolute XDG_DATA_HOME is used; unset, empty and relative values all fall back to
    // .local/share under HOME. A null xdg means the variable is removed, which is a different case
    // from the empty string.
    const std::vector<Case> cases = {
        {"/xdg", "/home/ann", "/xdg/org.example.app"},
        {nullptr, "/home/ann", "/home/ann/.local/share/org.example.app"},
        {"", "/home/ann", "/home/ann/.local/share/org.example.app"},
        {"relative", "/home/ann", "/home/ann/.local/share/org.example.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg) {
            setenv("XDG_DATA_HOME", c.xdg, 1);
        } else {
            unsetenv("XDG_DATA_HOME");
        }
        setenv("HOME", c.home, 1);
        EXPECT_EQ(app_data_dir("org.example.app").string(), c.expected);
    }
}

TEST(Startup, AssemblesOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    // The stack size is read inside the callback because only that code runs on the start-up
    // thread. Writing to the local by reference works since the call returns the callback's
    // result, and so returns after it has run.
    auto context = assemble_on_startup_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return assemble_context({});
    });
    ASSERT_TRUE(context.has_value());
    // At least 8,388,608 bytes; a larger stack passes too.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context->product_name, "Quillmoor Zorvin");
}

TEST(Startup, FatalTexts) {
    // An exception on the start-up thread comes back as an error value whose text ends with the
    // exception's own message, so the caller can report it instead of the process being
    // terminated.
    auto failed =
        assemble_on_startup_thread([]() -> AppContext { throw std::runtime_error("boom"); });
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(),
              "the generated application context panicked during its creation: boom");
    // This error is built by hand, so only its text is checked, not a real failure to create a
    // thread.
    EXPECT_EQ((StartupError{StartupFailure::thread_not_created, "Resource temporarily unavailable"}
                   .message()),
              "unable to create thread with 8MiB stack: Resource temporarily unavailable");
    EXPECT_EQ(build_failure_message("no display"),
              "fatal: Quillmoor Zorvin runtime failed to initialize — check app-context.json and "
              "plugin registration: no display");
    EXPECT_EQ(setup_failure_message("menu"),
              "Failed to setup app: error encountered during setup hook: menu");
}

TEST(Startup, DieExitsWithStatus101) {
    // The statement runs in a child process, so die can end it without ending the test run; the
    // last argument is matched against what the child wrote to stderr.
    EXPECT_EXIT(die("fatal: stop"), ::testing::ExitedWithCode(101), "fatal: stop");
}

TEST(Menu, OnlyTheHelpIdsOpenPages) {
    // An empty address means that nothing may open. Ids match exactly: a different case or a
    // trailing space is enough to be ignored, as is an id such as copy that belongs to no help
    // page.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"help-website", "https://site.example"},
        {"help-support", "https://site.example/support.html"},
        {"help-guides", "https://site.example/guides/"},
        {"Help-Support", ""},
        {"help-support ", ""},
        {"copy", ""},
        {"", ""},
    };
    for (const auto& [id, url] : cases) {
        SCOPED_TRACE(id);
        std::vector<std::string> opened;
        menu::handle_event(id, "https://site.example",
                           [&](const std::string& u) { opened.push_back(u); });
        // Comparing the full list also fails if one activation opens the right page twice.
        EXPECT_EQ(opened, url.empty() ? std::vector<std::string>{} : std::vector<std::string>{url});
    }
}

TEST(Menu, EachActivationOpensAgain) {
    int opened = 0;
    // The same id is sent twice and must open twice, so the handler may not remember or suppress
    // an address it has already opened.
    for (int i = 0; i < 2; ++i)
        menu::handle_event("help-support", "https://s", [&](const std::string&) { ++opened; });
    EXPECT_EQ(opened, 2);
}

}  // namespace
}  // namespace zorvin::desktop
