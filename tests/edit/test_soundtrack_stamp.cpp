// The soundtrack's stamp against its score (src/soundtrack_stamp), in the
// form scripts/lib/music_stamp.sh writes it.
#include "soundtrack_stamp.h"

#include "files.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// sha256sum of "tempo 120\n".
const std::string kScoreHash = "eaea86e5c96638982a46a6419fc677a21f44f29160574593c92de19dc63c13ec";

// The score's hash from score_stamp must equal sha256sum's for the same bytes; the stamp file is
// compared with it below.
TEST(SoundtrackStamp, SaysSoOnlyWhenTheStampIsNotTheScores)
{
    support::TempDir dir("quillmere_stamp");
    const std::string score = dir / "vanterra.score";
    const std::string mp3 = dir / "vanterra.mp3";
    ASSERT_TRUE(support::write_file(score, "tempo 120\n"));
    char hex[65];
    ASSERT_EQ(score_stamp(score.c_str(), hex), 1);
    const std::string hash = hex;
    ASSERT_EQ(hash, kScoreHash);

    const std::string older = mp3 + " is older than " + score + "\n";
    // Only a missing stamp file or exactly the hash plus a newline counts as fresh. Another hash,
    // trailing text, a missing newline or an empty file is stale and prints the "older" line.
    const struct {
        const char* what;
        bool stamped;  // a stamp file holding `text`
        std::string text;
        int stale;
    } cases[] = {
        {"the score's stamp", true, hash + "\n", 0},
        {"no stamp", false, "", 0},
        {"another score's", true, std::string(64, '0') + "\n", 1},
        {"a section of this score", true, hash + " bars 9-16\n", 1},
        {"no newline", true, hash, 1},
        {"empty", true, "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's stamp, so the "no stamp" case finds no file.
        std::remove((mp3 + ".score-sha256").c_str());
        if (c.stamped) {
            ASSERT_TRUE(support::write_file(mp3 + ".score-sha256", c.text));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(soundtrack_stamp_check(mp3.c_str(), score.c_str()), c.stale);
        // The message goes to stderr only when the stamp is stale.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stale ? older : "");
    }

    // Without a score there is nothing to compare.
    ASSERT_TRUE(support::write_file(mp3 + ".score-sha256", "0\n"));
    // The stamp "0\n" is stale against any score, yet with the score missing the check answers 0
    // and prints nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(soundtrack_stamp_check(mp3.c_str(), (dir / "none.score").c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
