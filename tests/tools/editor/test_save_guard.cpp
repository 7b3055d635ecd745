// When Ctrl+S saves, says there is nothing to save, or asks first: never
// a save that replaces keys with nothing without a second Ctrl+S.
#include "save_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The question for the two tracks post:a and post:b, shared by several cases: the count comes
// first, then the names joined by commas in the order given.
const std::string ask_ab =
    "Ctrl+S again within 5 s to save: it would leave 2 track(s) without keys: post:a, post:b.";

}  // namespace

// Without edits the verdict is SAVE_NOTHING whatever would be emptied; with edits and nothing
// emptied it is SAVE_NOW and the message goes back to empty.
TEST(SaveGuard, WithoutEditsNothingIsSaved)
{
    SaveGuard g;
    // The arguments are the time in seconds, whether anything was edited, and the names of the
    // tracks the save would leave without keys; the count of unnamed tracks is left out here.
    EXPECT_EQ(g.request(0.0, false, {}), SAVE_NOTHING);
    EXPECT_EQ(g.message(), "Nothing to save: no edits since the last save.");
    EXPECT_EQ(g.request(1.0, false, {"post:a"}), SAVE_NOTHING)
        << "not even with tracks that would be emptied";
    EXPECT_EQ(g.request(2.0, true, {}), SAVE_NOW);
    EXPECT_EQ(g.message(), "");
}

// Each case drives one guard through its steps in order, so a pending question and the tracks
// already accepted carry from one step to the next.
TEST(SaveGuard, EmptyingTracksTakesASecondCtrlSWithinFiveSeconds)
{
    // Each step: a Ctrl+S at `at` seconds with what the save would empty.
    struct Step {
        // A repeat at 14.9 after 10.0 is within the window and one at 15.5 is not; a repeat that
        // comes too late asks again and opens a new window, so 16.0 confirms.
        double at;
        bool modified;
        std::vector<std::string> emptied;
        SaveVerdict verdict;
        std::string message;
        // Unnamed tracks count toward the total but are never listed: 1 name plus 2 unnamed reads
        // 3 track(s) with a/b (and 2 more), and once a/b is accepted only the 2 remain, with no
        // list.
        int unnamed = 0;  // tracks known by number only
    };
    // A changed set of emptied tracks restarts the question, and an accepted track is not asked
    // about again until a save where it is not emptied. Past four names the rest are counted, so 6
    // tracks read as four names and (and 2 more).
    struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"confirmed in time",
         {{10.0, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab},
          {14.9, true, {"post:a", "post:b"}, SAVE_NOW, ""}}},
        {"too late: asked again",
         {{10.0, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab},
          {15.5, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab},
          {16.0, true, {"post:a", "post:b"}, SAVE_NOW, ""}}},
        {"other tracks since the question: asked again",
         {{10.0,
           true,
           {"post:a"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 1 track(s) without keys: post:a."},
          {11.0, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab},
          {12.0, true, {"post:a", "post:b"}, SAVE_NOW, ""}}},
        {"a Ctrl+S without edits between drops the question",
         {{10.0, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab},
          {11.0, false, {"post:a", "post:b"}, SAVE_NOTHING, "Nothing to save: no edits since the last save."},
          {12.0, true, {"post:a", "post:b"}, SAVE_ASK, ask_ab}}},
        {"accepted tracks are not asked about again",
         {{10.0,
           true,
           {"post:a"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 1 track(s) without keys: post:a."},
          {11.0, true, {"post:a"}, SAVE_NOW, ""},
          {100.0, true, {"post:a"}, SAVE_NOW, ""},
          {101.0,
           true,
           {"post:a", "post:b"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 1 track(s) without keys: post:b."}}},
        {"a track that had keys since is asked about again",
         {{10.0,
           true,
           {"post:a"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 1 track(s) without keys: post:a."},
          {11.0, true, {"post:a"}, SAVE_NOW, ""},
          {20.0, true, {}, SAVE_NOW, ""},
          {30.0,
           true,
           {"post:a"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 1 track(s) without keys: post:a."}}},
        {"tracks known by number only are asked about every time",
         {{10.0,
           true,
           {"a/b"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 3 track(s) without keys: a/b (and 2 more).",
           2},
          {11.0, true, {"a/b"}, SAVE_NOW, "", 2},
          {12.0,
           true,
           {"a/b"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 2 track(s) without keys.",
           2},
          {13.0, true, {"a/b"}, SAVE_NOW, "", 2}}},
        {"many tracks: four named, the rest counted",
         {{10.0,
           true,
           {"a:1", "a:2", "a:3", "a:4", "a:5", "a:6"},
           SAVE_ASK,
           "Ctrl+S again within 5 s to save: it would leave 6 track(s) without keys: a:1, a:2, a:3, a:4 (and "
           "2 "
           "more)."}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh guard per case keeps one case's accepted tracks and open question from reaching
        // the next.
        SaveGuard g;
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& s = c.steps[i];
            EXPECT_EQ(g.request(s.at, s.modified, s.emptied, s.unnamed), s.verdict) << "step " << i;
            // The message is read after every request, so it reflects only the latest verdict and
            // is empty after SAVE_NOW.
            EXPECT_EQ(g.message(), s.message) << "step " << i;
        }
    }
}
