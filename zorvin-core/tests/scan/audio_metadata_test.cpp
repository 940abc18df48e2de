/*
 * Checks the JSON form of an audio metadata record in both directions. Records are written with
 * record::to_json, compared as text and read back, so a lost or renamed field shows up on one side
 * or the other. A table of handwritten inputs then tests the reader alone, down to the wording of
 * its errors.
 */
#include "zorvin/graph/audio_metadata.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "support/read_check.hpp"

namespace zorvin {
namespace {

using audio_metadata::AudioMetadata;
using audio_metadata::AudioSource;
using audio_metadata::AudioTruthConflict;

TEST(AudioMetadataJson, SourceOnlyIsSourceAndTwelveNulls) {
    const AudioMetadata none{};
    const std::string json = *record::to_json(none);
    EXPECT_EQ(json, R"({"source":"none","title":null,"artist":null,"album":null,"year":null,)"
                    R"("genre":null,"bpm":null,"initial_key":null,"duration_ms":null,)"
                    R"("bitrate_kbps":null,"sample_rate_hz":null,"beat_grid_present":null,)"
                    R"("hot_cue_count":null})");
    EXPECT_EQ(*record::from_json<AudioMetadata>(json), none);
}

TEST(AudioMetadataJson, ConflictsAreTheFourteenthKey) {
    AudioMetadata a;
    a.source = AudioSource::Rekordbox;
    a.bpm = 128.3f;
    // The largest unsigned 64-bit value: passing through a double would round it to 2^64, and the
    // comparison after reading back would fail.
    a.duration_ms = 18446744073709551615ull;
    a.truth_conflict = std::vector{AudioTruthConflict::Bpm, AudioTruthConflict::DurationMs};
    const std::string json = *record::to_json(a);
    EXPECT_NE(json.find(R"("bpm":128.3,)"), std::string::npos) << json;
    EXPECT_TRUE(json.ends_with(R"("hot_cue_count":null,"truth_conflict":["bpm","duration_ms"]})"))
        << json;
    EXPECT_EQ(*record::from_json<AudioMetadata>(json), a);
}

TEST(AudioMetadataJson, BpmValues) {
    AudioMetadata a;
    a.bpm = std::numeric_limits<float>::quiet_NaN();
    // JSON has no number for NaN, so this tempo comes back absent, while zero and negative tempos
    // below survive unchanged.
    EXPECT_EQ(record::from_json<AudioMetadata>(*record::to_json(a))->bpm, std::nullopt);
    for (float bpm : {0.0f, -3.5f, 174.0f}) {
        a.bpm = bpm;
        EXPECT_EQ(record::from_json<AudioMetadata>(*record::to_json(a))->bpm, bpm);
    }
}

TEST(AudioMetadataJson, Reading) {
    // A record may also be a plain array in field order. Thirteen elements suffice, since the
    // conflict list at the end may be left out, while twelve are refused with a message that
    // speaks of fourteen. The unknown key "extra" is skipped.
    const struct {
        std::string json;
        std::string error;  // empty: reads
    } rows[] = {
        {R"({"source":"id3"})", ""},
        {R"({"source":{"filename":null},"extra":[1]})", ""},
        {R"({"title":"x"})", "missing field `source`"},
        {R"({"source":"ID3"})",
         "unknown variant `ID3`, expected one of `rekordbox`, `id3`, `filename`, `none`"},
        {R"({"source":"id3","year":-1})", "invalid value"},
        {R"({"source":"id3","year":1.5})", "invalid type"},
        {R"({"source":"id3","truth_conflict":["tempo"]})",
         "unknown variant `tempo`, expected `bpm` or `duration_ms`"},
        {R"({"source":"id3","source":"none"})", "duplicate field `source`"},
        {R"(["none",null,null,null,null,null,null,null,null,null,null,null,null])", ""},
        {R"(["none",null,null,null,null,null,null,null,null,null,null,null])",
         "invalid length 12, expected struct AudioMetadata with 14 elements"},
        {"true", "expected struct AudioMetadata"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.json);
        zorvin::testing::expect_read<AudioMetadata>(row.json, row.error);
    }
    EXPECT_EQ(record::from_json<AudioMetadata>(R"({"source":"id3"})")->source, AudioSource::Id3);
}

}  // namespace
}  // namespace zorvin
