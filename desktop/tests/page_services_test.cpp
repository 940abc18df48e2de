// The shell's own services as the page calls them: the data directory, the
// scoped file access and the dialogs.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>

#include "page_bridge.hpp"
#include "support/json_values.hpp"
#include "support/temp_dir.hpp"

namespace zorvin::desktop {
namespace {

using zorvin::testing::quoted;

namespace fs = std::filesystem;

class PageServicesTest : public ::testing::Test {
  protected:
    // Turns the callback into a plain return value, whichever thread answers. The promise is a
    // local captured by reference, which holds because get() blocks until the answer is set; a
    // call left unanswered would hang the test. `args` is pasted in as it is and must already be
    // valid JSON.
    std::string call(const std::string& name, const std::string& args) {
        std::promise<std::string> answer;
        bridge.call("{\"cmd\":" + quoted(name) + ",\"args\":" + args + "}",
                    [&](std::string text) { answer.set_value(std::move(text)); });
        return answer.get_future().get();
    }
    std::string path_args(const fs::path& path) {
        return "{\"path\":" + quoted(path.string()) + "}";
    }

    // The order of the members matters. `data` is built from `temp`, and the bridge from the
    // dispatcher and `data`. The bridge comes last, so it is destroyed before the queue and the
    // list its handler uses.
    zorvin::testing::TempDir temp;
    fs::path data = temp.path() / "org.example.data";
    std::deque<DialogAnswer> dialog_answers;
    std::vector<DialogRequest> dialogs_shown;
    Dispatcher dispatcher{{}, command_pool()};
    PageBridge bridge{dispatcher, data, [this](const DialogRequest& request, auto answer) {
                          dialogs_shown.push_back(request);
                          // Takes one queued answer for each dialog, so a test must queue as many
                          // as it will show; front() on an empty deque is undefined.
                          DialogAnswer next = dialog_answers.front();
                          dialog_answers.pop_front();
                          answer(next);
                      }};
};

TEST_F(PageServicesTest, DataDirectoryAndFolders) {
    // The directory has not been created yet: its path is answered all the same, and a missing
    // folder below it reads as `false`, not as an error.
    EXPECT_EQ(call("plugin:path|app_data_dir", "{}"), "{\"ok\":" + quoted(data.string()) + "}");
    const fs::path journals = data / "journals";
    EXPECT_EQ(call("plugin:fs|exists", path_args(journals)), R"({"ok":false})");
    // Neither `journals` nor its parent exists, so this passes only if `recursive` creates both.
    EXPECT_EQ(
        call("plugin:fs|mkdir", "{\"path\":" + quoted(journals.string()) + ",\"recursive\":true}"),
        R"({"ok":null})");
    EXPECT_TRUE(fs::is_directory(journals));
    EXPECT_EQ(call("plugin:fs|exists", path_args(journals)), R"({"ok":true})");
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // folder is read.
    std::ofstream(journals / "journal-p1.json") << "[]";
    EXPECT_EQ(
        call("plugin:fs|read_dir", path_args(journals)),
        R"({"ok":[{"name":"journal-p1.json","isFile":true,"isDirectory":false,"isSymlink":false}]})");
}

TEST_F(PageServicesTest, MissingFolderReadsAsTheSystemError) {
    // Creating the parent leaves `journals` as the only missing part.
    fs::create_directories(data);
    std::string answer = call("plugin:fs|read_dir", path_args(data / "journals"));
    EXPECT_NE(answer.find("No such file or directory (os error 2)"), std::string::npos) << answer;
}

TEST_F(PageServicesTest, RefusesPathsOutsideAndServicesNotOffered) {
    fs::create_directories(data);
    // The parent of the data directory, a neighbour in it, and that same neighbour reached through
    // `..`.
    for (const auto& outside : {temp.path(), temp.path() / "x", data / ".." / "x"}) {
        SCOPED_TRACE(outside.string());
        for (const std::string service :
             {"plugin:fs|exists", "plugin:fs|mkdir", "plugin:fs|read_dir"}) {
            std::string answer = call(service, path_args(outside));
            EXPECT_TRUE(answer.starts_with("{\"error\":\"forbidden path: ")) << answer;
        }
    }
    // `mkdir` was among the services tried, so this shows that a refused call also created
    // nothing.
    EXPECT_FALSE(fs::exists(temp.path() / "x"));
    // Both paths here lie inside the scope, so the refusal is about the service and not about the
    // path.
    EXPECT_EQ(call("plugin:fs|remove", path_args(data)),
              R"({"error":"plugin:fs|remove not allowed"})");
    EXPECT_EQ(call("plugin:fs|write_file", path_args(data / "f")),
              R"({"error":"plugin:fs|write_file not allowed"})");
    EXPECT_EQ(call("plugin:fs|mkdir", "{}"),
              R"({"error":"invalid args for fs|mkdir: missing field `path`"})");
}

TEST_F(PageServicesTest, ACallOverTheSizeLimitIsRefusedBeforeItIsRead) {
    // The padding sits inside the arguments, so only the size can refuse it:
    // the same call a byte under the limit is read and answered.
    const std::string head = "{\"cmd\":\"plugin:path|app_data_dir\",\"args\":{\"pad\":\"";
    const std::string tail = "\"}}";
    // With this padding the call is exactly max_call_bytes long and must still be answered; one
    // more byte must be refused.
    const std::size_t fits = max_call_bytes - head.size() - tail.size();
    struct Row {
        std::size_t padding;
        bool refused;
    };
    for (const Row row : {Row{fits, false}, Row{fits + 1, true}, Row{fits + (1 << 20), true}}) {
        SCOPED_TRACE(row.padding);
        std::promise<std::string> answer;
        // Goes to the bridge directly because call() would add its own wrapping, and here the
        // length has to be exact to the byte.
        bridge.call(head + std::string(row.padding, 'x') + tail,
                    [&](std::string text) { answer.set_value(std::move(text)); });
        const std::string text = answer.get_future().get();
        if (row.refused) {
            // The size reported is that of the whole call, not of the padding. The limit is
            // written out as a number, so changing max_call_bytes means changing this text.
            EXPECT_EQ(text, "{\"error\":\"request too large: " +
                                std::to_string(head.size() + row.padding + tail.size()) +
                                " bytes, the limit is 268435456\"}");
        } else {
            EXPECT_EQ(text, "{\"ok\":" + quoted(data.string()) + "}");
        }
    }
}

TEST_F(PageServicesTest, DialogsAnswerThePathOrNull) {
    // Used up in this order by the three calls below: a path is answered as a string, an empty
    // optional as null, and an unexpected value as an error.
    dialog_answers = {std::optional<std::string>("/chosen/folder"), std::optional<std::string>(),
                      std::unexpected(std::string("no display"))};
    EXPECT_EQ(call("plugin:dialog|open",
                   R"({"title":"Pick a folder","directory":true,"multiple":false})"),
              R"({"ok":"/chosen/folder"})");
    EXPECT_EQ(
        call(
            "plugin:dialog|save",
            R"({"title":"Export","defaultPath":"export-x.toml","filters":[{"name":"TOML","extensions":["toml"]}]})"),
        R"({"ok":null})");
    EXPECT_EQ(call("plugin:dialog|message", R"({"message":"hi","title":null})"),
              R"({"error":"no display"})");
    ASSERT_EQ(dialogs_shown.size(), 3u);
    EXPECT_TRUE(dialogs_shown[0].directory);
    EXPECT_EQ(dialogs_shown[0].title, "Pick a folder");
    EXPECT_EQ(dialogs_shown[1].kind, DialogKind::save);
    EXPECT_EQ(dialogs_shown[1].default_path, "export-x.toml");
    ASSERT_EQ(dialogs_shown[1].filters.size(), 1u);
    EXPECT_EQ(dialogs_shown[1].filters[0].extensions, std::vector<std::string>{"toml"});
    EXPECT_EQ(dialogs_shown[2].message, "hi");
    // The queue is empty by now, so this call has to be refused before the dialog handler is
    // reached.
    EXPECT_EQ(call("plugin:dialog|open", R"({"title":"Many","multiple":true})"),
              R"({"error":"choosing several files is not offered"})");
}

}  // namespace
}  // namespace zorvin::desktop
