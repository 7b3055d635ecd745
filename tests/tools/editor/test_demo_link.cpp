// The editor's side of the protocol as bytes: what it answers, what it
// sends on, and how it refuses a demo that breaks the protocol, with every
// message cut into pieces at every byte.
#include "demo_link.h"

#include "editor_models.h"
#include "editor_wire.h"
#include "scripted_transport.h"
#include "track_names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using wire::be32;
using wire::get_track;
using wire::set_row;

// The greeting is 19 bytes: the tests below feed 18 of them, then the last one.
const std::string greeting = wire::kGreeting;

// Takes the editor's key_type and passes it to the wire helper as the single type byte.
std::string set_key(uint32_t track, int32_t row, float value, key_type type)
{
    return wire::set_key(track, row, value, (unsigned char)type);
}

using support::two_track_model;

// Feeds `bytes` cut at each position of `cuts`; false at the first refusal.
bool feed(DemoLink* link, EditorModel* m, const std::string& bytes, const std::vector<size_t>& cuts)
{
    // Each slice runs from one cut to the next, and the last ends at the text's end. So the cuts
    // must ascend and not pass bytes.size(); an empty list feeds everything in one call.
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(bytes.size());
    for (size_t end : ends) {
        if (!link->receive(bytes.data() + from, end - from, m))
            return false;
        from = end;
    }
    return true;
}

}  // namespace

TEST(DemoLink, ServesASessionCutAnywhere)
{
    // The demo greets, asks for "a", a new track and "b", then reports a row.
    const std::string script =
        greeting + get_track("a") + get_track("scene:new") + get_track("b") + set_row(256);
    // The reply to the greeting, then the keys of each served track under the demo's own index.
    // "a", asked first, is track 0, with its key at row 12. "scene:new" is track 1 and sends
    // nothing, having no keys. "b" is track 2.
    const std::string expected = wire::kReply + set_key(0, 12, 7.0f, KEY_STEP) +
                                 set_key(2, 0, 1.5f, KEY_LINEAR) + set_key(2, 48, -2.0f, KEY_RAMP);
    // The cuttings are the whole script in one piece, every single cut point, and every byte on
    // its own.
    std::vector<std::vector<size_t>> cuttings = {{}};
    for (size_t i = 1; i < script.size(); i++)
        cuttings.push_back({i});
    std::vector<size_t> every;
    for (size_t i = 1; i < script.size(); i++)
        every.push_back(i);
    cuttings.push_back(every);

    for (const auto& cuts : cuttings) {
        SCOPED_TRACE(cuts.size() == 1 ? "cut at " + std::to_string(cuts[0])
                                      : std::to_string(cuts.size()) + " cuts");
        EditorModel m = two_track_model();
        DemoLink link;
        ASSERT_TRUE(feed(&link, &m, script, cuts)) << link.error();
        EXPECT_TRUE(link.greeted());
        // take_greeted reports the greeting once; the second call returns false.
        EXPECT_TRUE(link.take_greeted());
        EXPECT_FALSE(link.take_greeted());
        EXPECT_EQ(link.outgoing(), expected);
        EXPECT_EQ(link.demo_tracks(), 3);
        EXPECT_EQ(m.track_count(), 3);
        // The unknown name is added to the model after its two tracks, at index 2.
        EXPECT_EQ(m.find_track("scene:new"), 2);
        EXPECT_EQ(m.cursor_row(), 256);
        EXPECT_FALSE(link.mid_message());
    }
}

TEST(DemoLink, APauseStopsBothOnTheCursorsRowAndLateReportsAreDropped)
{
    EditorModel m = two_track_model();
    DemoLink link;
    ASSERT_TRUE(feed(&link, &m, greeting + get_track("a"), {}));
    link.send_pause(false);
    ASSERT_TRUE(feed(&link, &m, set_row(100), {}));
    EXPECT_EQ(m.cursor_row(), 100) << "playing: the cursor follows";
    link.outgoing().clear();
    // Pausing sends the pause and then the cursor's row, so the demo stops where the editor shows
    // it.
    link.pause_at(m.cursor_row());
    EXPECT_EQ(link.outgoing(), wire::pause(1) + set_row(100));
    // The demo played on to 127 before it read the pause.
    ASSERT_TRUE(feed(&link, &m, set_row(112) + set_row(127), {}));
    // While paused, the demo's row reports do not move the cursor; once play is sent again, the
    // next report does.
    EXPECT_EQ(m.cursor_row(), 100) << "late reports";
    link.send_pause(false);
    ASSERT_TRUE(feed(&link, &m, set_row(130), {}));
    EXPECT_EQ(m.cursor_row(), 130) << "playing again";
}

TEST(DemoLink, NothingIsAnsweredBeforeTheWholeGreeting)
{
    EditorModel m = two_track_model();
    DemoLink link;
    // 18 of the greeting's 19 bytes are accepted, but they are not yet a greeting.
    ASSERT_TRUE(link.receive(greeting.data(), 18, &m));
    EXPECT_FALSE(link.greeted());
    EXPECT_EQ(link.outgoing(), "");
    link.send_row(3);
    link.send_pause(true);
    link.send_save();
    link.send_changes(m, {{0, 0}});
    // These are dropped, not kept: once the last byte arrives, only the reply goes out.
    EXPECT_EQ(link.outgoing(), "") << "nothing goes to a demo that has not greeted";
    ASSERT_TRUE(link.receive(greeting.data() + 18, 1, &m));
    EXPECT_EQ(link.outgoing(), wire::kReply);
}

TEST(DemoLink, RefusesBadMessagesAtTheirFirstBadByte)
{
    const std::string hello = greeting + get_track("a");
    // bad_at is the offset at which receive must fail. For a greeting it is the first differing
    // byte. For a GET_TRACK whose length is 0 or above 4096, it is the last length byte. For
    // "x\0y" it is the last name byte (command at +0, length at +1..+4, name at +5..+7), so the
    // NUL is judged once the name is whole.
    struct {
        const char* what;
        // SET_KEY (0x00), PAUSE (0x04) and SAVE_TRACKS (0x05) are the editor's commands, so from a
        // demo they are unknown, as 0x80 is before any offer.
        std::string bytes;
        size_t bad_at;  // the byte that gives the fault away
        std::string error;
    } cases[] = {
        {"another program's greeting", "GET / HTTP/1.1\r\n\r\n", 0, "wrong greeting"},
        {"greeting wrong in its last byte", "hello, synctracker?", 18, "wrong greeting"},
        {"greeting wrong in its sixth byte", "hello; synctracker!", 5, "wrong greeting"},
        {"GET_TRACK with an empty name", hello + std::string(1, '\2') + be32(0), hello.size() + 4,
         "bad GET_TRACK (name length 0)"},
        {"GET_TRACK with a huge name", hello + std::string(1, '\2') + be32(0xfffffff0u), hello.size() + 4,
         "bad GET_TRACK (name length 4294967280)"},
        {"GET_TRACK one byte too long", hello + std::string(1, '\2') + be32(4097), hello.size() + 4,
         "bad GET_TRACK (name length 4097)"},
        {"GET_TRACK with a NUL in the name", hello + get_track(std::string("x\0y", 3)), hello.size() + 7,
         "bad GET_TRACK (a NUL byte in the name)"},
        {"SET_KEY from the demo", hello + set_key(0, 0, 1, KEY_STEP), hello.size(), "unknown command 0x00"},
        {"PAUSE from the demo", hello + std::string{'\4', '\1'}, hello.size(), "unknown command 0x04"},
        {"SAVE_TRACKS from the demo", hello + std::string(1, '\5'), hello.size(), "unknown command 0x05"},
        {"an unknown byte", hello + std::string(1, '\x9c'), hello.size(), "unknown command 0x9c"},
        {"LOOP_READY that answers no offer", hello + wire::loop_ready(), hello.size(),
         "unknown command 0x80"},
    };
    for (const auto& c : cases) {
        // Fed one byte at a time: accepted up to the bad byte, refused there.
        SCOPED_TRACE(c.what);
        EditorModel m = two_track_model();
        DemoLink link;
        for (size_t i = 0; i < c.bytes.size(); i++) {
            bool ok = link.receive(&c.bytes[i], 1, &m);
            if (i < c.bad_at) {
                ASSERT_TRUE(ok) << "byte " << i << ": " << link.error();
            } else {
                EXPECT_FALSE(ok) << "byte " << i;
                EXPECT_EQ(link.error(), c.error);
                break;
            }
        }
        // After a refusal, every later receive fails, whatever the bytes.
        EXPECT_FALSE(link.receive("x", 1, &m)) << "a refused link stays refused";
        // Fed whole: the same refusal.
        EditorModel m2 = two_track_model();
        DemoLink whole;
        EXPECT_FALSE(whole.receive(c.bytes.data(), c.bytes.size(), &m2));
        EXPECT_EQ(whole.error(), c.error);
    }
}

TEST(DemoLink, LongestNameIsServed)
{
    EditorModel m = two_track_model();
    DemoLink link;
    // max_text_file_name - 4 leaves room for the four-byte ".txt" in the track's file name. The
    // name is served and lands at model index 2.
    std::string name(max_text_file_name - 4, 'n');  // "nnn...n.txt"
    std::string bytes = greeting + get_track(name);
    ASSERT_TRUE(link.receive(bytes.data(), bytes.size(), &m)) << link.error();
    EXPECT_EQ(m.find_track(name), 2);
    EXPECT_EQ(link.refused_tracks(), 0);
}

TEST(DemoLink, TracksTheEditorCannotHoldAreRefusedAndTheRestServed)
{
    // A name of max_track_name bytes is refused as too long for a file name; its log line shows
    // only its first 48 bytes, then "...".
    const std::string too_long(max_track_name, 'n');
    struct {
        std::string name, line;
    } cases[] = {
        {"../../../victim/secret", "Track '../../../victim/secret' refused: it holds a '..' segment."},
        {"/etc/x", "Track '/etc/x' refused: it starts with '/'."},
        {"\\\\server\\x", "Track '\\\\server\\x' refused: it starts with '\\'."},
        {"C:x", "Track 'C:x' refused: it starts with a drive letter ('C:')."},
        {"scene/dof", "Track 'scene/dof' refused: it holds a path separator ('/')."},
        {too_long,
         "Track '" + too_long.substr(0, 48) + "...' refused: its file name would be longer than 255 bytes."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 40));
        EditorModel m = two_track_model();
        DemoLink link;
        // The refused track keeps its index: "a" after it is the demo's track 2.
        std::string bytes = greeting + get_track("b") + get_track(c.name) + get_track("a");
        ASSERT_TRUE(link.receive(bytes.data(), bytes.size(), &m)) << link.error();
        // "b" is served as the demo's track 0 and "a" as its track 2; nothing goes out for the
        // refused track 1.
        EXPECT_EQ(link.outgoing(), wire::kReply + set_key(0, 0, 1.5f, KEY_LINEAR) +
                                       set_key(0, 48, -2.0f, KEY_RAMP) + set_key(2, 12, 7.0f, KEY_STEP));
        EXPECT_EQ(m.track_count(), 2) << "the model holds no refused track";
        EXPECT_EQ(link.demo_tracks(), 3);
        EXPECT_EQ(link.refused_tracks(), 1);
        // take_refusals empties the log as it hands it over, so the next call returns nothing,
        // while refused_names still lists the name.
        EXPECT_EQ(link.take_refusals(), std::vector<std::string>{c.line});
        EXPECT_EQ(link.refused_names(), std::vector<std::string>{c.name}) << "the demo saves it too";
        EXPECT_TRUE(link.take_refusals().empty());
        // Edits still reach the tracks it was served.
        link.outgoing().clear();
        m.set_key(1, track_key{24, 0.5f, KEY_SMOOTH});
        link.send_changes(m, m.take_changes());
        // Model track 1 is "a", which the demo asked for third, so the edit goes out under index
        // 2.
        EXPECT_EQ(link.outgoing(), set_key(2, 24, 0.5f, KEY_SMOOTH));
    }
}

TEST(DemoLink, TracksPastTheLimitAreRefusedAndTheLogStaysShort)
{
    EditorModel m = two_track_model();
    // Fills the model up to max_editor_tracks, so every new name the demo asks for is refused.
    for (int i = m.track_count(); i < max_editor_tracks; i++)
        ASSERT_GE(m.add_track("t" + std::to_string(i)), 0);
    DemoLink link;
    std::string bytes = greeting + get_track("a");
    for (int i = 0; i < 20; i++)
        bytes += get_track("new" + std::to_string(i));
    bytes += get_track("b");
    ASSERT_TRUE(link.receive(bytes.data(), bytes.size(), &m)) << link.error();
    EXPECT_EQ(m.track_count(), max_editor_tracks);
    EXPECT_EQ(link.demo_tracks(), 22);
    EXPECT_EQ(link.refused_tracks(), 20);
    // "a" and "b" are already in the model and are still served; "b" is the demo's track 21, after
    // the 20 refused new names.
    EXPECT_EQ(link.outgoing(), wire::kReply + set_key(0, 12, 7.0f, KEY_STEP) +
                                   set_key(21, 0, 1.5f, KEY_LINEAR) + set_key(21, 48, -2.0f, KEY_RAMP))
        << "known tracks are still served";
    std::vector<std::string> lines = link.take_refusals();
    // The log holds max_logged_refusals lines (16, as the summary line says) plus that summary.
    // last_refusal still names the twentieth refusal, and refused_names stops at the sixteenth,
    // "new15".
    ASSERT_EQ(lines.size(), (size_t)max_logged_refusals + 1);
    EXPECT_EQ(lines[0], "Track 'new0' refused: the editor holds at most 1024 tracks.");
    EXPECT_EQ(lines.back(), "More tracks refused; only the first 16 are listed.");
    EXPECT_EQ(link.last_refusal(), "'new19': the editor holds at most 1024 tracks");
    ASSERT_EQ(link.refused_names().size(), (size_t)max_logged_refusals);
    EXPECT_EQ(link.refused_names().back(), "new15");
}

TEST(DemoLink, ADemoAskingForTracksWithoutEndIsRefused)
{
    EditorModel m = two_track_model();
    DemoLink link;
    std::string bytes = greeting;
    // The same name asked max_demo_tracks times is accepted, with each ask counted; the next
    // GET_TRACK of any name is refused.
    for (int i = 0; i < max_demo_tracks; i++)
        bytes += get_track("a");
    ASSERT_TRUE(link.receive(bytes.data(), bytes.size(), &m)) << link.error();
    EXPECT_EQ(link.demo_tracks(), max_demo_tracks);
    const std::string one_more = get_track("b");
    EXPECT_FALSE(link.receive(one_more.data(), one_more.size(), &m));
    EXPECT_EQ(link.error(), "more than 65536 GET_TRACKs");
}

TEST(DemoLink, EditsGoToTheTracksTheDemoAskedFor)
{
    EditorModel m = two_track_model();
    DemoLink link;
    std::string bytes = greeting + get_track("a");
    ASSERT_TRUE(link.receive(bytes.data(), bytes.size(), &m));
    link.outgoing().clear();

    m.set_key(1, track_key{24, 0.5f, KEY_SMOOTH});  // "a", the demo's track 0
    m.set_key(0, track_key{5, 1.0f, KEY_STEP});     // "b", not asked for
    m.set_cursor(1, 12, false);
    m.delete_keys();  // "a" row 12
    // Only changes to tracks the demo asked for go out. The key in "b" sends nothing, while the
    // key and the deletion in "a" go out under demo index 0.
    link.send_changes(m, m.take_changes());
    // A negative row and both pause states are sent as given, in call order, ahead of the save.
    link.send_row(-3);
    link.send_pause(true);
    link.send_pause(false);
    link.send_save();
    const std::string expected = set_key(0, 24, 0.5f, KEY_SMOOTH) + wire::del_key(0, 12) + set_row(-3) +
                                 wire::pause(1) + wire::pause(0) + wire::save_tracks();
    EXPECT_EQ(link.outgoing(), expected);
}

TEST(DemoLink, TheLoopGoesOnlyToADemoThatTookTheOffer)
{
    // The offer is a pause message carrying kLoopOffer as its flag.
    const std::string offer = wire::pause(wire::kLoopOffer);
    EditorModel m = two_track_model();
    DemoLink link;
    ASSERT_TRUE(feed(&link, &m, greeting + get_track("a"), {}));
    link.outgoing().clear();

    // A new demo is offered the extension with its pause; until it answers,
    // the loop is the editor's alone and nothing new goes out.
    link.set_loop(816, 863);
    link.start(true, 816);
    // start sends the offer first, then the row, then play (pause 0), since it was started
    // playing.
    EXPECT_EQ(link.outgoing(), offer + set_row(816) + wire::pause(0));
    EXPECT_TRUE(link.playing());
    link.set_loop(0, 23);
    link.set_loop(0, -1);
    link.set_loop(816, 863);
    EXPECT_EQ(link.outgoing(), offer + set_row(816) + wire::pause(0)) << "a demo that did not answer";
    EXPECT_FALSE(link.demo_loops());
    // A row report still moves the cursor while the offer is unanswered.
    ASSERT_TRUE(feed(&link, &m, set_row(820), {}));
    EXPECT_EQ(m.cursor_row(), 820) << "a row report after the offer";
    link.outgoing().clear();

    // The answer: the loop goes out at once, then each change of it, once.
    ASSERT_TRUE(feed(&link, &m, wire::loop_ready(), {})) << link.error();
    EXPECT_TRUE(link.demo_loops());
    // Each step sets the loop and expects what goes out. A repeat sends nothing. An end of -1, an
    // end before the start (6, 5) or a start of -1 clears the loop. Clearing a cleared loop is
    // silent, so {5, -1} after {0, -1} and {-1, 6} after {6, 5} send nothing.
    struct {
        int start, end;
        std::string sent;
    } steps[] = {
        {816, 863, ""},
        {816, 863, ""},
        {0, 23, wire::set_loop(0, 23)},
        {0, -1, wire::clear_loop()},
        {5, -1, ""},
        {5, 5, wire::set_loop(5, 5)},
        {6, 5, wire::clear_loop()},
        {-1, 6, ""},
        {6, 6, wire::set_loop(6, 6)},
    };
    EXPECT_EQ(link.outgoing(), wire::set_loop(816, 863));
    for (const auto& st : steps) {
        SCOPED_TRACE(std::to_string(st.start) + ".." + std::to_string(st.end));
        link.outgoing().clear();
        link.set_loop(st.start, st.end);
        EXPECT_EQ(link.outgoing(), st.sent);
    }

    // A second answer is no answer to anything.
    EXPECT_FALSE(feed(&link, &m, wire::loop_ready(), {}));
    EXPECT_EQ(link.error(), "unknown command 0x80");
}

// Our editor and our demo, the library's device over an in-memory wire,
// from the greeting on: the offer is taken, the loop reaches the device, and
// the device wraps a playing host at the loop's end by itself. (An editor or
// demo that speaks only the protocol: the other tests of each side.)
namespace {

// The demo's host as the device's callbacks see it: a row, a playing flag and a record of each
// seek.
struct LoopHost {
    int row = 0;  // where the host's time stands
    int playing = 0;
    std::vector<int> moves;  // its set_row calls
};

void loop_host_pause(void* p, int flag)
{
    // A flag of 0 means play; any other value means pause.
    static_cast<LoopHost*>(p)->playing = !flag;
}

void loop_host_set_row(void* p, int row)
{
    static_cast<LoopHost*>(p)->row = row;
    static_cast<LoopHost*>(p)->moves.push_back(row);
}

int loop_host_is_playing(void* p)
{
    return static_cast<LoopHost*>(p)->playing;
}

}  // namespace

TEST(DemoLink, OurEditorAndOurDemoAgreeOnTheLoopAndTheDemoWrapsByItself)
{
    const sync_cb cb = {loop_host_pause, loop_host_set_row, loop_host_is_playing};
    // The host moves 20 rows a frame while it plays; the loop is 816..863.
    struct {
        bool playing;               // the editor's state when the demo connects
        std::vector<int> reported;  // the demo's row reports once the editor plays
        std::vector<int> moves;     // the host's seeks: the editor's, then each wrap
    } cases[] = {
        {false, {816, 836, 856, 816, 836, 856, 816, 836}, {816, 816, 816}},
        {true, {856, 816, 836, 856, 816, 836, 856, 816}, {816, 816, 816, 816}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playing ? "the editor plays" : "the editor is paused");
        sync_device* d = sync_create_device("sync/demo");
        ASSERT_NE(d, nullptr);
        support::ScriptedWire w;
        support::ScriptedHandle h{&w, false, false};
        ASSERT_EQ(sync_set_sockio_cb(d, &support::kScriptedCb, &h), 0);
        EditorModel m = two_track_model();
        DemoLink link;
        LoopHost host;
        // One frame of each side: the bytes each sent cross over.
        auto frame = [&] {
            ASSERT_TRUE(link.receive(w.out.data(), w.out.size(), &m)) << link.error();
            w.out.clear();
            w.in += link.outgoing();
            link.outgoing().clear();
            ASSERT_EQ(sync_update(d, host.row, &cb, &host), 0);
            if (host.playing)
                host.row += 20;
        };
        frame();
        ASSERT_TRUE(link.take_greeted());
        link.start(c.playing, 816);
        link.set_loop(816, 863);
        // These two frames carry the offer to the device and its LOOP_READY back to the link,
        // which then sends the loop.
        frame();
        frame();
        EXPECT_TRUE(link.demo_loops());
        link.send_pause(false);
        std::vector<int> reported;
        for (int i = 0; i < 8; i++) {
            frame();
            // Each 5-byte message from the demo must be a row report: command byte 3, then the row
            // as a big-endian 32-bit value.
            for (size_t at = 0; at + 5 <= w.out.size(); at += 5) {
                ASSERT_EQ(w.out[at], '\3');
                reported.push_back((int)wire::get_be32((const unsigned char*)w.out.data() + at + 1));
            }
        }
        EXPECT_EQ(reported, c.reported);
        EXPECT_EQ(host.moves, c.moves);
        sync_destroy_device(d);
    }
}
