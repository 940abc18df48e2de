/*
 * Checks the policy bundle parser and the sacred path rule against the built-in bundle text. The
 * bundle tests edit a copy of that text, pass it to parse_bundle, and compare either the decoded
 * fields or the kind and message of the error. The path tests call is_sacred_path with rules
 * decoded from the built-in text or written out by hand. Because the edits are plain text
 * searches, the key names, table headers and list layout of the bundle are part of what these
 * tests rely on.
 */
#include "zorvin/policy/policy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "support/temp_dir.hpp"
#include "zorvin/base/resources.hpp"

namespace zorvin::policy {
namespace {

std::string builtin_text() {
    return std::string(resources::find("bundle.toml").value());
}

// The built-in text with the first line starting `key` replaced.
std::string with_line(std::string text, std::string_view key, std::string_view line) {
    // The leading newline ties the match to the start of a line, so a key on the very first line
    // of the text is not found. Only the start of the key is compared: "fallback" would also match
    // a line beginning "fallback_on_exhaustion", and the first match wins.
    const std::size_t at = text.find("\n" + std::string(key));
    // A fatal ASSERT needs a function returning void, so a missing key is recorded here as a
    // non-fatal failure and the function still runs on.
    EXPECT_NE(at, std::string::npos) << key;
    const std::size_t end = text.find('\n', at + 1);
    // The range runs from the first character of the line up to its newline, which stays in place.
    // A replacement that is a "#" comment therefore removes the key without joining its
    // neighbours, and a replacement holding a newline adds a second key.
    return text.replace(at + 1, end - at - 1, line);
}

// The built-in text without the table `[name]`.
std::string without_table(std::string text, std::string_view name) {
    // The table has to be present: with no match, erase gets npos as its start and throws
    // std::out_of_range.
    const std::size_t at = text.find("[" + std::string(name) + "]");
    const std::size_t end = text.find("\n[", at);
    // The count of end - at + 1 takes in the newline before the next header, so that header moves
    // to where the removed one began. The last table has no following header and is cut through to
    // the end of the text.
    return text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

const std::string kPatternsLine = "patterns = [";

// Replaces the whole list, from its opening line through the closing bracket, which must stand at
// the start of its own line. Apply it once per text: a one-line replacement has no such bracket,
// so a second call would not find the right end.
std::string with_patterns(std::string text, std::string_view replacement) {
    const std::size_t at = text.find(kPatternsLine);
    const std::size_t end = text.find("\n]", at);
    return text.replace(at, end + 2 - at, replacement);
}

// Pins each value to a literal, so a change to the built-in bundle has to be repeated here.
TEST(Bundle, BuiltInLoadsToTheDocumentedValues) {
    const auto loaded = parse_bundle(builtin_text(), "bundle.toml");
    ASSERT_TRUE(loaded) << loaded.error().message();
    const BundleConfig& b = *loaded;
    EXPECT_EQ(b.bundle.id, "vnx.zorvin.base.v1");
    EXPECT_EQ(b.bundle.name, "Base Bundle");
    EXPECT_EQ(b.bundle.version, "1.0.0");
    EXPECT_EQ(b.bundle.description,
              "Default configuration for Quillmoor Zorvin — generic, no domain specialization");
    EXPECT_EQ(b.bundle.engine_compatibility, ">=0.1.0,<1.0.0");
    EXPECT_EQ(b.bundle.parent, std::nullopt);

    // Exact comparison of doubles works because the decimal in the bundle and the literal here
    // round to the same value.
    EXPECT_EQ(b.confidence.exact_duplicate_threshold, 1.0);
    EXPECT_EQ(b.confidence.perceptual_duplicate_threshold, 0.95);
    EXPECT_EQ(b.confidence.semantic_duplicate_threshold, 0.85);
    EXPECT_EQ(b.confidence.folder_classification_threshold, 0.80);
    EXPECT_EQ(b.confidence.action_proposal_threshold, 0.92);
    EXPECT_EQ(b.confidence.review_queue_threshold, 0.80);

    EXPECT_EQ(b.model.max_calls_percent, 5u);
    EXPECT_EQ(b.model.max_calls_absolute, 500u);
    EXPECT_EQ(b.model.timeout_seconds, 30u);
    EXPECT_EQ(b.model.fallback, "deterministic_only");

    const std::vector<std::string> patterns = {
        "**/.git/**",
        "**/.ssh/**",
        "**/.gnupg/**",
        "**/*.pem",
        "**/*.key",
        "**/*.p12",
        "**/*.pfx",
        "**/*.keystore",
        "**/*.jks",
        "**/**/id_rsa",
        "**/**/id_ed25519",
        "**/**/id_ecdsa",
        "**/.env",
        "**/.env.*",
        "**/credentials.json",
        "**/service-account*.json",
        "**/PIONEER/**",
        "**/ALPHATHETA REC/**",
        "**/*.pdb",
        "**/PIONEER/**/*.DAT",
        "**/PIONEER/**/*.EXT",
        "**/PIONEER/**/*.2EX",
    };
    // Vector equality also checks order and count, and it shows that the patterns come out of the
    // parser as written, stars and capitals included.
    EXPECT_EQ(b.sacred_paths.patterns, patterns);
    EXPECT_EQ(b.sacred_paths.database_extensions,
              (std::vector<std::string>{"db", "sqlite", "sqlite3"}));
    EXPECT_EQ(b.sacred_paths.app_bundle_extensions, std::vector<std::string>{"app"});

    EXPECT_FALSE(b.actions.allow_delete);
    EXPECT_TRUE(b.actions.require_human_approval);
    EXPECT_EQ(b.actions.default_risk_level, "Medium");

    // 10'737'418'240 is 10 * 2^30, more than 32 bits can hold, so this field must be decoded as a
    // 64-bit number.
    EXPECT_EQ(b.scanning.hash_sample_threshold_bytes, 10'737'418'240u);
    EXPECT_EQ(b.scanning.hash_sample_head_bytes, 1'048'576u);
    EXPECT_EQ(b.scanning.hash_sample_tail_bytes, 1'048'576u);
    EXPECT_EQ(b.scanning.max_embeddings_per_batch, 100u);
    EXPECT_EQ(b.scanning.max_embeddings_per_run, 2000u);
    EXPECT_EQ(b.scanning.ollama_backpressure_limit, 10u);

    // The optional tables are asserted before they are dereferenced, since a missing one would
    // make the following reads undefined.
    ASSERT_TRUE(b.candidates);
    EXPECT_EQ(b.candidates->size_candidate_min_bytes, 1024u);
    EXPECT_EQ(b.candidates->size_candidate_max_group, 50u);
    EXPECT_EQ(b.candidates->max_groups_to_hash, 200u);
    ASSERT_TRUE(b.cold_start);
    EXPECT_TRUE(b.cold_start->enable_quick_inventory);
    EXPECT_EQ(b.cold_start->quick_inventory_depth, 2u);
    EXPECT_EQ(b.cold_start->metadata_only_threshold_bytes, 5'368'709'120u);
    ASSERT_TRUE(b.budget);
    EXPECT_EQ(b.budget->max_model_calls, 500u);
    EXPECT_EQ(b.budget->max_embedding_calls, 2000u);
    EXPECT_EQ(b.budget->max_scan_time_seconds, 3600u);
    EXPECT_TRUE(b.budget->enforce_hard_cap);
    EXPECT_EQ(b.budget->fallback_on_exhaustion, "deterministic_only");
}

TEST(Bundle, AcceptedVariants) {
    const std::string base = builtin_text();
    std::string no_optionals =
        without_table(without_table(without_table(base, "candidates"), "cold_start"), "budget");
    struct Row {
        const char* name;
        std::string text;
    };
    // The rows show what the parser tolerates: absent optional tables or keys, unknown names, an
    // integer for a float, and a table given inline or by position. The last two are placed in
    // front of the text because a key after a header would belong to that table instead of the
    // root. In the positional form, 5, 500, 30 and "x" fill the four model fields in order and the
    // fifth value is dropped. A single empty pattern still counts as a pattern, so the non-empty
    // rule holds.
    const Row rows[] = {
        {"without the optional tables", no_optionals},
        {"candidates without max_groups_to_hash",
         with_line(base, "max_groups_to_hash", "# no cap given")},
        {"unknown table and key", base + "\n[elsewhere]\nx = 1\n"},
        {"unknown key in scanning", with_line(base, "max_embeddings_per_run",
                                              "max_embeddings_per_run = 2000\nfuture_key = \"x\"")},
        {"integer where a float is expected",
         with_line(base, "perceptual_duplicate_threshold", "perceptual_duplicate_threshold = 1")},
        {"quick inventory disabled",
         with_line(base, "enable_quick_inventory", "enable_quick_inventory = false")},
        {"one pattern", with_patterns(base, "patterns = [\"**/.git/**\"]")},
        {"only the empty pattern", with_patterns(base, "patterns = [\"\"]")},
        {"empty extension lists",
         with_line(with_line(base, "database_extensions", "database_extensions = []"),
                   "app_bundle_extensions", "app_bundle_extensions = []")},
        {"inline table",
         "model = { max_calls_percent = 5, max_calls_absolute = 500, "
         "timeout_seconds = 30, fallback = \"x\" }\n" +
             without_table(base, "model")},
        {"positional table, extra positions ignored",
         "model = [5, 500, 30, \"x\", \"ignored\"]\n" + without_table(base, "model")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = parse_bundle(row.text, "bundle.toml");
        EXPECT_TRUE(loaded) << loaded.error().message();
    }
}

// The values readers see where tables or keys are absent.
TEST(Bundle, DefaultsOfAbsentTablesReachTheirReaders) {
    const std::string base = builtin_text();
    const auto plain = parse_bundle(
        without_table(without_table(without_table(base, "candidates"), "cold_start"), "budget"),
        "b");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->candidates);
    // With no cold_start table the reader falls back to 2. The built-in table also says 2, so the
    // next case uses 7 to tell a configured depth from the fallback.
    EXPECT_EQ(quick_inventory_depth(*plain), 2u);

    const auto deep = parse_bundle(
        with_line(with_line(base, "quick_inventory_depth", "quick_inventory_depth = 7"),
                  "enable_quick_inventory", "enable_quick_inventory = false"),
        "b");
    ASSERT_TRUE(deep);
    // The configured depth is returned even though enable_quick_inventory is false, so callers
    // must look at that flag themselves.
    EXPECT_EQ(quick_inventory_depth(*deep), 7u);

    const auto integer_threshold = parse_bundle(
        with_line(base, "perceptual_duplicate_threshold", "perceptual_duplicate_threshold = 1"),
        "b");
    ASSERT_TRUE(integer_threshold);
    EXPECT_EQ(integer_threshold->confidence.perceptual_duplicate_threshold, 1.0);
}

TEST(Bundle, ParseFailuresNameTheFirstProblem) {
    const std::string base = builtin_text();
    struct Row {
        const char* name;
        std::string text;
        std::string detail;  // the reader's text, up to its position
    };
    // Several rows fix which problem is reported when there is more than one. A value of the wrong
    // type beats a missing key, and of two missing keys the one declared first is named:
    // max_calls_absolute before timeout_seconds, whatever order they were removed in. 4294967296
    // is 2^32, one past the largest u32. Position is stricter than names: parent may be left out
    // of a keyed bundle table, but five values for its six positions fail, while surplus values
    // are accepted.
    const Row rows[] = {
        {"empty document", "", "missing field `bundle`"},
        {"missing model table", without_table(base, "model"), "missing field `model`"},
        {"missing actions table", without_table(base, "actions"), "missing field `actions`"},
        {"missing scanning table", without_table(base, "scanning"), "missing field `scanning`"},
        {"negative u32", with_line(base, "max_calls_percent", "max_calls_percent = -1"),
         "invalid value: integer `-1`, expected u32"},
        {"u32 overflow", with_line(base, "max_calls_percent", "max_calls_percent = 4294967296"),
         "invalid value: integer `4294967296`, expected u32"},
        {"negative u64", with_line(base, "hash_sample_head_bytes", "hash_sample_head_bytes = -5"),
         "invalid value: integer `-5`, expected u64"},
        {"string for a float",
         with_line(base, "perceptual_duplicate_threshold",
                   "perceptual_duplicate_threshold = \"high\""),
         "invalid type: string \"high\", expected f64"},
        {"float for an integer", with_line(base, "timeout_seconds", "timeout_seconds = 1.5"),
         "invalid type: floating point `1.5`, expected u32"},
        {"a wrong value wins over a missing key of its table",
         with_line(with_line(base, "max_calls_percent", "max_calls_percent = \"5\""), "fallback",
                   "# fallback removed"),
         "invalid type: string \"5\", expected u32"},
        {"the first missing key in declaration order",
         with_line(with_line(base, "timeout_seconds", "# gone"), "max_calls_absolute", "# gone"),
         "missing field `max_calls_absolute`"},
        {"cold_start missing an unread key",
         with_line(base, "metadata_only_threshold_bytes", "# gone"),
         "missing field `metadata_only_threshold_bytes`"},
        {"candidates missing a required key", with_line(base, "size_candidate_max_group", "# gone"),
         "missing field `size_candidate_max_group`"},
        {"string for a table", "model = \"x\"\n" + without_table(base, "model"),
         "invalid type: string \"x\", expected struct ModelConfig"},
        {"date-time for a table reads as an empty table",
         "model = 1979-05-27T07:32:00Z\n" + without_table(base, "model"),
         "missing field `max_calls_percent`"},
        {"short positional table", "model = [5, 500, 30]\n" + without_table(base, "model"),
         "invalid length 3, expected struct ModelConfig with 4 elements"},
        {"positional table must fill its optional position",
         "bundle = [\"i\", \"n\", \"v\", \"d\", \"e\"]\n" + without_table(base, "bundle"),
         "invalid length 5, expected struct BundleMeta with 6 elements"},
        {"pattern list of numbers", with_patterns(base, "patterns = [1]"),
         "invalid type: integer `1`, expected a string"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = parse_bundle(row.text, "/etc/z/bundle.toml");
        // A fatal failure leaves the whole test, so the rows after it do not run. That is needed
        // here because error() is read next.
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().kind(), PolicyError::Kind::Parse);
        const std::string message = loaded.error().message();
        // Only the start is compared, because the message goes on with a position that depends on
        // where the edit landed in the text.
        EXPECT_TRUE(message.starts_with("Parse error in /etc/z/bundle.toml: " + row.detail))
            << message;
    }
}

TEST(Bundle, SyntaxErrorsAreParseErrorsWithAPosition) {
    // The value is missing after "id =" on the second line, so the line number is fixed at 2 while
    // the pattern leaves the column open.
    const auto loaded = parse_bundle("[bundle]\nid = \n", "b.toml");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), PolicyError::Kind::Parse);
    EXPECT_TRUE(std::regex_search(loaded.error().message(),
                                  std::regex("^Parse error in b.toml: .* at line 2 column \\d+$")))
        << loaded.error().message();
}

// Decoding has to succeed before any invariant is checked, and the empty pattern list is reported
// ahead of a bad threshold. Rows that break two rules at once hold that order in place.
TEST(Bundle, InvariantsRunInOrderAfterDecoding) {
    const std::string base = builtin_text();
    const std::string empty_patterns =
        "Invariant violation: Invariant 10: sacred_paths.patterns cannot be empty — would "
        "weaken safety";
    const std::string not_binary =
        "Invariant violation: exact_duplicate_threshold must be 1.0 (binary match)";
    const auto threshold = [&](std::string_view value) {
        return with_line(base, "exact_duplicate_threshold",
                         "exact_duplicate_threshold = " + std::string(value));
    };
    struct Row {
        std::string name;
        std::string text;
        // Three states: no value means a parse error is expected, an empty string means the bundle
        // must load, and any other text is the exact invariant message.
        std::optional<std::string> failure;
    };
    std::vector<Row> rows = {
        {"empty patterns", with_patterns(base, "patterns = []"), empty_patterns},
        {"empty patterns before a bad threshold", with_patterns(threshold("0.5"), "patterns = []"),
         empty_patterns},
        {"a parse failure before both invariants",
         with_line(with_patterns(threshold("0.5"), "patterns = []"), "timeout_seconds",
                   "timeout_seconds = -1"),
         std::nullopt},
    };
    // These lie no more than 2^-52, about 2.2e-16, from 1.0 once rounded to a double.
    // 0.9999999999999998 becomes 1 - 2^-52 and is the furthest accepted value below one.
    for (const char* ok :
         {"1.0", "1.0000000000000002", "0.9999999999999999", "0.9999999999999998", "1"})
        rows.push_back({std::string("threshold ") + ok, threshold(ok), std::string()});
    // The first two are the nearest doubles outside that distance: 1 + 2 * 2^-52 above and 1 - 3 *
    // 2^-53 below. nan compares false with everything, so a check that only asks whether the
    // distance is too large would let it through.
    for (const char* bad : {"1.0000000000000004", "0.9999999999999997", "0.95", "inf", "nan"})
        rows.push_back({std::string("threshold ") + bad, threshold(bad), not_binary});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = parse_bundle(row.text, "b");
        // The outer test must come first, as row.failure may hold no value.
        if (row.failure && row.failure->empty()) {
            EXPECT_TRUE(loaded) << loaded.error().message();
            continue;
        }
        ASSERT_FALSE(loaded);
        if (!row.failure) {
            EXPECT_EQ(loaded.error().kind(), PolicyError::Kind::Parse);
            continue;
        }
        EXPECT_EQ(loaded.error().kind(), PolicyError::Kind::Invariant);
        EXPECT_EQ(loaded.error().message(), *row.failure);
    }
}

TEST(Bundle, LoadReadsTheFileAndReportsIoErrors) {
    testing::TempDir dir;
    testing::write_file(dir / "bundle.toml", builtin_text());
    // The byte E9 opens a three-byte sequence in UTF-8, but a newline follows it, so the file is
    // not valid text. It sits in a TOML comment, so no key or value is affected.
    testing::write_file(dir / "latin1.toml", builtin_text() + "\n# caf\xe9\n");
    const auto loaded = load_bundle(dir / "bundle.toml");
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(loaded->bundle.id, "vnx.zorvin.base.v1");

    const auto missing = load_bundle(dir / "missing.toml");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), PolicyError::Kind::Io);
    EXPECT_EQ(missing.error().message(), "IO error reading " + (dir / "missing.toml").string() +
                                             ": No such file or directory (os error 2)");

    const auto latin1 = load_bundle(dir / "latin1.toml");
    ASSERT_FALSE(latin1);
    // Bad encoding counts as a read failure, not a parse error, so callers see the same kind as
    // for a missing file.
    EXPECT_EQ(latin1.error().kind(), PolicyError::Kind::Io);
    EXPECT_EQ(latin1.error().message(), "IO error reading " + (dir / "latin1.toml").string() +
                                            ": stream did not contain valid UTF-8");

    // Only the kind is checked for a directory; the wording of the message is left open.
    const auto directory = load_bundle(dir.path());
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().kind(), PolicyError::Kind::Io);
}

// ---------------------------------------------------------------------------

SacredPathConfig builtin_rules() {
    return parse_bundle(builtin_text(), "bundle.toml").value().sacred_paths;
}

TEST(SacredPath, DocumentedExamples) {
    const SacredPathConfig rules = builtin_rules();
    // Patterns lose their outer stars and slashes, and the rest is searched for anywhere in the
    // path, ignoring case. So ".git" also protects .github and .gitignore, ".key" protects
    // Talk.keynote, and "pioneer" protects Pioneering.md. Extensions are compared whole and on the
    // last component only: cache.sqlite-wal has the extension "sqlite-wal", a bare .db has none,
    // and Info.plist inside Safari.app is not covered. For service-account*.json the star may
    // match nothing, but both parts must be in the file name, so a directory called
    // service-account does not help.
    const std::pair<const char*, bool> rows[] = {
        {"/Users/a/Projects/app/.git/config", true},
        {"/Users/a/Projects/app/.github/workflows/ci.yml", true},
        {"/r/.gitignore", true},
        {"/Users/Ä/.GIT", true},
        {"/Users/a/.ssh", true},
        {"/Users/a/.ssh/config", true},
        {"/Users/a/.gnupg/pubring.kbx", true},
        {"/c/cert.pem", true},
        {"/c/cert.pem.bak", true},
        {"/c/server.key", true},
        {"/Users/a/Documents/Talk.keynote", true},
        {"/Users/a/Library/login.keychain-db", true},
        {"/c/id.p12", true},
        {"/c/id.pfx", true},
        {"/c/release.keystore", true},
        {"/c/trust.jks", true},
        {"/h/id_rsa", true},
        {"/h/id_rsa.pub", true},
        {"/h/id_ed25519.pub", true},
        {"/h/id_ecdsa", true},
        {"/p/.env", true},
        {"/p/.envrc", true},
        {"/p/.env.local", true},
        {"/p/.env.production", true},
        {"/p/credentials.json", true},
        {"/p/aws-credentials.json", true},
        {"/p/service-account*.json", true},
        {"/p/old-service-account*.json.bak", true},
        {"/Volumes/USB/PIONEER/Master/master.db", true},
        {"/Volumes/USB/PIONEER/USBANLZ/P016/ANLZ0000.DAT", true},
        {"/Users/a/notes/Pioneering.md", true},
        {"/Volumes/USB/ALPHATHETA REC/take1.wav", true},
        {"/x/export.pdb", true},
        {"/Users/a/Pictures/Photos.DB", true},
        {"/Users/a/places.sqlite", true},
        {"/data/ARCHIVE.SQLITE3", true},
        {"/data/cache.sqlite-wal", false},
        {"/data/.db", false},
        {"/Applications/Safari.app", true},
        {"/Applications/Safari.app/", true},
        {"/Applications/Safari.app/Contents/Info.plist", false},
        {"/Users/a/Documents/report.pdf", false},
        {"/", false},
        {"/data/x\xff\xfe.txt", false},
        // The mended wildcard core: matched within the file name.
        {"/Users/a/Downloads/service-account-prod.json", true},
        {"/Users/a/Downloads/SERVICE-ACCOUNT.json", true},
        {"/Users/a/Downloads/gcp-service-account-key.json.bak", true},
        {"/Users/a/Downloads/service-account.txt", false},
        {"/Users/a/service-account/notes.json", false},
    };
    for (const auto& [path, expected] : rows) {
        SCOPED_TRACE(path);
        EXPECT_EQ(is_sacred_path(path, rules), expected);
    }
}

TEST(SacredPath, ConfiguredRules) {
    struct Row {
        const char* name;
        // The braces in the rows fill this by position: the patterns first, then the extension
        // lists.
        SacredPathConfig rules;
        std::string path;
        bool expected;
    };
    // Puts 300 characters ahead of the part that matters, so a search that looked only at the
    // beginning of a path would miss it.
    const std::string deep = "/" + std::string(300, 'd');
    const Row rows[] = {
        {"only ** protects by extension alone", {{"**"}, {"db"}, {}}, "/x/a.db", true},
        {"only ** matches nothing else", {{"**"}, {"db"}, {}}, "/x/anything", false},
        {"/** has an empty core", {{"/**"}, {}, {}}, "/x/anything", false},
        {"empty pattern", {{""}, {"db"}, {}}, "/x/a.db", true},
        {"capital extension entry matches nothing", {{""}, {"DB"}, {}}, "/x/a.DB", false},
        {"capital extension entry, lower name", {{""}, {"DB"}, {}}, "/x/a.db", false},
        {"extension of a name ending in a dot", {{""}, {""}, {}}, "/x/a.", true},
        {"core inside a directory name", {{"**/secret"}, {}, {}}, "/x/top-secret/file", true},
        {"stars between slashes stay literal", {{"**/a/**/b"}, {}, {}}, "/a/x/b", false},
        {"literal double star found", {{"**/a/**/b"}, {}, {}}, "/a/**/b", true},
        {"two stars in a name core", {{"**/db*dump*.sql"}, {}, {}}, "/x/db-prod-dump-1.sql", true},
        {"name-only wildcard ignores the directories", {{"**/a*b"}, {}, {}}, "/a-b/c", false},
        {"unicode lower-casing of patterns", {{"**/ÄRGER"}, {}, {}}, "/x/ärger.txt", true},
        {"kelvin sign lower-cases to k", {{"**/*.key"}, {}, {}}, "/x/server.\u212AEY", true},
        {"kelvin sign in the extension", {{""}, {"kb"}, {}}, "/x/a.\u212AB", true},
        // Root locale: "İ" lower-cases to "i" and a combining dot above.
        {"dotted capital I is no plain i", {{"**/istanbul"}, {}, {}}, "/x/\u0130STANBUL", false},
        {"dotted capital I in pattern and path",
         {{"**/\u0130STANBUL"}, {}, {}},
         "/x/\u0130stanbul",
         true},
        {"invalid bytes on both sides read as U+FFFD", {{"**/x\xFF"}, {}, {}}, "/a/X\xFE", true},
        {"invalid bytes in a name read as U+FFFD",
         {{"**/\xEF\xBF\xBD.txt"}, {}, {}},
         "/a/\xC0.TXT",
         true},
        {"a path longer than usual", {{"**/.ssh/**"}, {}, {}}, deep + "/.SSH/k", true},
        {"a long non-ascii path", {{"**/.ssh/**"}, {}, {}}, deep + "/\u00C4/.SSH/k", true},
        {"a long path without the core", {{"**/.ssh/**"}, {}, {}}, deep + "/ssh/k", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The expectation is non-fatal, so a failing row is reported under its name and the
        // remaining rows still run.
        EXPECT_EQ(is_sacred_path(row.path, row.rules), row.expected);
    }
}

}  // namespace
}  // namespace zorvin::policy
