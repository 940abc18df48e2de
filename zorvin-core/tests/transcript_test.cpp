/*
 * Checks that the sidecar name test reached through zorvin::transcript looks at the final path
 * component alone, ignoring ASCII case and a trailing slash.
 */
#include "zorvin/transcript.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TranscriptSidecarPath, ByFinalNameOnly) {
    const struct {
        std::string path;
        bool sidecar;
    } rows[] = {
        {"/media/talk.transcript.json", true},
        {"/media/TALK.Transcript.JSON", true},
        {".transcript.json", true},
        {"/media/talk.transcript.json/", true},
        {"/media/talk.json", false},
        {"/media/transcript.json", false},
        {"/media/talk.transcript.json.bak", false},
        {"/", false},
        {"", false},
        {"/media/\xff.transcript.json", false},
    };
    // The trace names the failing path, since the rows share one expectation.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(zorvin::transcript::is_transcript_sidecar_path(row.path), row.sidecar);
    }
}

}  // namespace
