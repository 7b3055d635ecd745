// The editor's server on loopback against a scripted demo: a test socket
// that speaks the demo's side byte by byte. Covers serving, the status line,
// bad and split messages, a demo that leaves, and keys that outlive it.
#include "server.h"
#include "websocket.h"

#include "editor_models.h"
#include "editor_wire.h"
#include "loopback_editor.h"
#include "poll_until.h"
#include "scripted_demo.h"
#include "temp_dir.h"
#include "track_files.h"
#include "track_names.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using support::read_exact;
using support::ScriptedDemo;
using support::send_all;
using wire::be32;
using wire::get_track;
using wire::set_row;

namespace {

const std::string greeting = wire::kGreeting;

std::string set_key(uint32_t track, int32_t row, float value, key_type type)
{
    return wire::set_key(track, row, value, (unsigned char)type);
}

using support::two_track_model;

class EditorServerTest : public ::testing::Test {
protected:
    EditorModel model = two_track_model();
    EditorServer server;

    // Port 0 lets the system pick a free port, so tests never clash; `server.port()` then reports
    // the one chosen, and every demo below connects to it.
    void SetUp() override { ASSERT_TRUE(server.listen("127.0.0.1", 0)) << server.status(); }

    // The tail that each "dropped" or "disconnected" status ends with once the server listens
    // again; it starts lowercase, unlike the status right after `listen` checked in the first
    // test.
    std::string listening() const { return "listening on 127.0.0.1:" + std::to_string(server.port()) + "."; }

    // Polls the server (with the test's own work in between) until `done`
    // holds; false after five seconds.
    bool pump_until(const std::function<bool()>& done)
    {
        // The lambda polls the server between checks, so `done` sees the model and status as the
        // server leaves them after each poll.
        return support::poll_until([&] { server.poll(&model); }, done);
    }

    // Polls a little while, for things that must not happen.
    void pump_for(int ms)
    {
        // Each pass polls once and sleeps 1 ms, so the call lasts at least `ms` milliseconds and
        // lets timers run without the test waiting on any outcome.
        for (int i = 0; i < ms; i++) {
            server.poll(&model);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Sends the editor's queued edits, as the window does each frame.
    void send_edits()
    {
        // `take_changes` empties the model's queue of edits, so each edit is sent once; the poll
        // then writes the queued bytes to the socket.
        server.link().send_changes(model, model.take_changes());
        server.poll(&model);
    }

    // A demo connected, greeted and served tracks `names`; the keys the
    // editor answered with are checked against `keys`.
    void greet(ScriptedDemo* demo, const std::vector<std::string>& names, const std::string& keys)
    {
        ASSERT_TRUE(demo->ok());
        std::string script = greeting;
        for (const auto& n : names)
            script += get_track(n);
        ASSERT_TRUE(demo->send(script));
        ASSERT_TRUE(pump_until([&] {
            // Waits for both the greeting and every GET_TRACK; a refused name still counts toward
            // `demo_tracks`, as the refused-tracks test shows.
            return server.link().greeted() && server.link().demo_tracks() == (int)names.size();
        })) << server.status();
        // The editor's 12-byte reply to the greeting comes before any key.
        EXPECT_EQ(demo->read(12), wire::kReply);
        if (!keys.empty()) {
            // Keys arrive in one run, per track in the demo's order and by row within a track;
            // each SET_KEY is 14 bytes.
            EXPECT_EQ(demo->read(keys.size()), keys);
        }
    }
};

}  // namespace

TEST_F(EditorServerTest, ServesADemoAndSendsItsEdits)
{
    // Right after `listen`, before any demo, the status starts with a capital "Listening".
    EXPECT_EQ(server.status(), "Listening on 127.0.0.1:" + std::to_string(server.port()) + ".");
    ScriptedDemo demo(server.port());
    greet(&demo, {"a", "b"},
          set_key(0, 12, 7.0f, KEY_STEP) + set_key(1, 0, 1.5f, KEY_LINEAR) + set_key(1, 48, -2.0f, KEY_RAMP));
    EXPECT_EQ(server.status(), "Demo connected from 127.0.0.1 (TCP).");
    EXPECT_TRUE(server.connected());
    // `take_connected` reports the new connection to the caller.
    EXPECT_TRUE(server.take_connected());

    // The demo plays: the cursor follows its rows.
    ASSERT_TRUE(demo.send(set_row(300)));
    ASSERT_TRUE(pump_until([&] { return model.cursor_row() == 300; }));

    // The user edits "a" and moves: the demo hears both.
    model.set_key(1, track_key{24, 0.25f, KEY_SMOOTH});
    send_edits();
    EXPECT_EQ(demo.read(14), set_key(0, 24, 0.25f, KEY_SMOOTH));
    server.link().send_row(96);
    server.link().send_pause(false);
    server.link().send_save();
    server.poll(&model);
    // SET_ROW, PAUSE and SAVE together make the 8 bytes read next; PAUSE is 2 bytes, as a later
    // test reads it alone.
    const std::string commands = set_row(96) + wire::pause(0) + wire::save_tracks();
    EXPECT_EQ(demo.read(8), commands);

    // The demo quits a while after the last key it was sent.
    pump_for((int)(blame_seconds * 1000) + 200);
    demo.hang_up();
    ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    EXPECT_EQ(server.status(), "Demo disconnected; " + listening());
}

TEST_F(EditorServerTest, KeysOutliveTheDemoAndGoToTheNextOne)
{
    {
        // The first demo lives only in this block; its destructor ends the connection at the
        // closing brace.
        ScriptedDemo first(server.port());
        greet(&first, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
        model.set_key(1, track_key{13, 8.0f, KEY_LINEAR});
        send_edits();
        EXPECT_EQ(first.read(14), set_key(0, 13, 8.0f, KEY_LINEAR));
    }
    // Edits made before the next demo arrives must wait until the first one is gone.
    ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    // Edited while no demo listens; the next one gets everything, under its
    // own track order.
    model.set_key(0, track_key{96, 3.0f, KEY_STEP});
    send_edits();
    ScriptedDemo second(server.port());
    // The second demo asks for "b" first, so "b" is its track 0 and gets rows 0, 48 and the
    // offline 96; "a" is track 1 and gets row 12 plus the 13 the first demo already had.
    greet(&second, {"b", "a"},
          set_key(0, 0, 1.5f, KEY_LINEAR) + set_key(0, 48, -2.0f, KEY_RAMP) + set_key(0, 96, 3.0f, KEY_STEP) +
              set_key(1, 12, 7.0f, KEY_STEP) + set_key(1, 13, 8.0f, KEY_LINEAR));
}

TEST_F(EditorServerTest, BadMessagesDropTheDemoWithAStatusAndItListensAgain)
{
    // Command byte 2 is GET_TRACK, 3 is SET_ROW and 7 is unknown, as the expected reasons name
    // them; `be32` writes a 4-byte length.
    const std::string hello = greeting + get_track("a");
    struct {
        const char* what;
        std::string bytes;
        bool then_close;
        std::string reason;
    } cases[] = {
        {"wrong greeting", "hello, synctracker?", false, "wrong greeting"},
        {"bad GET_TRACK", hello + std::string(1, '\2') + be32(0), false, "bad GET_TRACK (name length 0)"},
        {"unknown command", hello + std::string(1, '\7'), false, "unknown command 0x07"},
        {"closed during the greeting", "hello", true, "connection closed during the greeting"},
        {"closed inside a GET_TRACK", hello + std::string(1, '\2') + be32(5) + "ab", true,
         "connection closed in the middle of a message"},
        {"closed inside a SET_ROW", hello + std::string{'\3', '\0'}, true,
         "connection closed in the middle of a message"},
    };
    // For cases without `then_close` the server alone must detect the fault and close the socket;
    // the others end with the demo's hang-up in the middle of a message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDemo demo(server.port());
        ASSERT_TRUE(demo.send(c.bytes));
        if (c.then_close) {
            // Polling first lets the server read the partial bytes, so the close lands inside the
            // message rather than before it.
            pump_for(20);
            demo.drain();
            demo.hang_up();
        }
        // Each drop must leave the server listening, or the next case could not connect.
        std::string expected = "Demo dropped: " + c.reason + "; " + listening();
        EXPECT_TRUE(pump_until([&] { return server.status() == expected; })) << server.status();
        if (!c.then_close) {
            EXPECT_TRUE(demo.closed_by_editor());
        }
        EXPECT_FALSE(server.connected());
    }
    // Still serving, with the keys it had.
    ScriptedDemo good(server.port());
    // Still serving and still holding row 12 of "a", so the bad demos changed no keys.
    greet(&good, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
}

TEST_F(EditorServerTest, MessagesSplitAtEveryByteAreServed)
{
    const std::string script = greeting + get_track("a") + set_row(1000);
    // Every split point from 1 to size-1 is tried, so the server must keep partial greetings,
    // GET_TRACKs and SET_ROWs across reads.
    for (size_t cut = 1; cut < script.size(); cut++) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        // The cursor is reset so the wait on row 1000 cannot pass on an earlier case's row.
        model.follow_row(0);
        ScriptedDemo demo(server.port());
        ASSERT_TRUE(demo.send(script.substr(0, cut)));
        // Polls between the halves so the server really reads the first part alone.
        pump_for(3);
        ASSERT_TRUE(demo.send(script.substr(cut)));
        ASSERT_TRUE(pump_until([&] { return model.cursor_row() == 1000; })) << server.status();
        // 12 bytes of reply plus one 14-byte SET_KEY.
        EXPECT_EQ(demo.read(12 + 14), wire::kReply + set_key(0, 12, 7.0f, KEY_STEP));
        demo.hang_up();
        // Waits for the slot to free before the next cut connects, since a second demo would be
        // turned away.
        ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    }
}

TEST_F(EditorServerTest, ASecondDemoIsTurnedAway)
{
    ScriptedDemo first(server.port());
    greet(&first, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
    ScriptedDemo second(server.port());
    ASSERT_TRUE(second.ok());
    // Only a greeting is needed: the refusal is about the occupied slot.
    ASSERT_TRUE(second.send(greeting));
    EXPECT_TRUE(pump_until(
        [&] { return server.status() == "Another demo from 127.0.0.1 was turned away: one is connected."; }));
    EXPECT_TRUE(second.closed_by_editor());
    EXPECT_TRUE(server.connected()) << "the first demo is still served";
    // The first demo must still be served after the second is refused.
    ASSERT_TRUE(first.send(set_row(5)));
    EXPECT_TRUE(pump_until([&] { return model.cursor_row() == 5; }));
}

TEST_F(EditorServerTest, ASilentOrStalledDemoIsDroppedAndTheSlotFreed)
{
    // Lowers the bound for a missing greeting or an unfinished message so the cases end quickly.
    server.stall_seconds = 0.2;
    const std::string hello = greeting + get_track("a");
    struct {
        const char* what;
        std::string bytes;
        std::string reason;
    } cases[] = {
        {"silent", "", "no greeting within 0.2 s"},
        {"half a greeting", "hello, sync", "no greeting within 0.2 s"},
        {"half a GET_TRACK", hello + std::string(1, '\2') + be32(9) + "scene",
         "a message left incomplete for 0.2 s"},
        {"half a SET_ROW", hello + set_row(5) + std::string{'\3', '\0'},
         "a message left incomplete for 0.2 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDemo demo(server.port());
        ASSERT_TRUE(demo.ok());
        ASSERT_TRUE(demo.send(c.bytes));
        std::string expected = "Demo dropped: " + c.reason + "; " + listening();
        EXPECT_TRUE(pump_until([&] { return server.status() == expected; })) << server.status();
        EXPECT_TRUE(demo.closed_by_editor());
        // The slot is free: the next demo is served.
        ScriptedDemo next(server.port());
        greet(&next, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
        // Hangs up and waits so the next case's demo finds the slot free.
        next.hang_up();
        ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    }
}

TEST_F(EditorServerTest, ADemoThatIsIdleOrKeepsSendingIsKept)
{
    server.stall_seconds = 0.5;
    ScriptedDemo demo(server.port());
    greet(&demo, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
    // 800 ms is longer than the 0.5 s bound, but with no partial message pending no clock runs.
    pump_for(800);  // idle between messages: no clock runs
    EXPECT_TRUE(server.connected()) << server.status();
    // Whole messages keep coming while one is always under way: each one
    // that ends restarts the clock.
    std::string pending;
    // A SET_ROW is 5 bytes: each send finishes the previous row with its last 2 bytes and starts
    // the next with 3, so a message is always unfinished for 800 ms in all, yet none is unfinished
    // longer than about 100 ms.
    for (int i = 1; i <= 8; i++) {
        std::string msg = set_row(i * 10);
        ASSERT_TRUE(demo.send(pending + msg.substr(0, 3)));
        pending = msg.substr(3);
        pump_for(100);
    }
    // The last 2 bytes complete row 80, the eighth.
    ASSERT_TRUE(demo.send(pending));
    EXPECT_TRUE(pump_until([&] { return model.cursor_row() == 80; }));
    EXPECT_TRUE(server.connected()) << server.status();
}

TEST_F(EditorServerTest, RefusedTracksAreNamedAndTheDemoIsServed)
{
    ScriptedDemo demo(server.port());
    // `greet` counts all three names, while only "a" gets a key back: the refused tracks are
    // answered with no keys.
    greet(&demo, {"a", "../../../victim/secret", "sub/dir"}, set_key(0, 12, 7.0f, KEY_STEP));
    EXPECT_EQ(server.status(),
              "Demo connected from 127.0.0.1 (TCP); 2 track(s) refused, the last 'sub/dir': it holds a path "
              "separator ('/').");
    // The log holds one line per refused name; the status names only the count and the last one.
    EXPECT_EQ(server.take_log(), (std::vector<std::string>{
                                     "Track '../../../victim/secret' refused: it holds a '..' segment.",
                                     "Track 'sub/dir' refused: it holds a path separator ('/').",
                                 }));
    EXPECT_TRUE(server.connected());
    // A refused name does not become a track in the model.
    EXPECT_EQ(model.find_track("sub/dir"), -1);
}

// Every name a hostile demo may ask for: the track is refused (or the demo
// dropped), and a save afterwards writes the folder's own files and nothing
// else, inside or outside it.
TEST_F(EditorServerTest, HostileNamesNeverBecomeFiles)
{
    struct {
        std::string name, log;  // log "": the demo is dropped instead
    } cases[] = {
        {"../escape", "Track '../escape' refused: it holds a '..' segment."},
        {"scene/../../../escape", "Track 'scene/../../../escape' refused: it holds a '..' segment."},
        {"/etc/escape", "Track '/etc/escape' refused: it starts with '/'."},
        {"\\\\host\\share", "Track '\\\\host\\share' refused: it starts with '\\'."},
        {"C:escape", "Track 'C:escape' refused: it starts with a drive letter ('C:')."},
        {"sub/dir", "Track 'sub/dir' refused: it holds a path separator ('/')."},
        {"sub\\dir", "Track 'sub\\dir' refused: it holds a path separator ('\\')."},
        {"a\nb", "Track 'a?b' refused: it holds a control character (0x0A)."},
        {"\x1b[2Jscene", "Track '?[2Jscene' refused: it holds a control character (0x1B)."},
        {std::string(300, 'n'),
         "Track '" + std::string(48, 'n') + "...' refused: its file name would be longer than 255 bytes."},
        {std::string(84, ':'),
         "Track '" + std::string(48, ':') + "...' refused: its file name would be longer than 255 bytes."},
        {std::string("a\0../x", 6), ""},
    };
    for (const auto& c : cases) {
        // The trace shows the name as the server would show it, so control bytes do not garble the
        // test output.
        SCOPED_TRACE(shown_track_name(c.name));
        // Each case gets its own folder and a fresh model, so files from one case cannot hide or
        // fail another.
        support::TempDir root;
        const std::string tracks = root / "tracks";
        ASSERT_TRUE(std::filesystem::create_directory(tracks));
        model = two_track_model();
        // Empties the log so the check below sees only this case's line.
        server.take_log();
        ScriptedDemo demo(server.port());
        ASSERT_TRUE(demo.ok());
        // Asking for "a" first means the hostile name is the demo's second track; the NUL case is
        // cut off by the length prefix of the name, not by the NUL itself.
        ASSERT_TRUE(demo.send(greeting + get_track("a") + get_track(c.name)));
        if (c.log.empty()) {
            EXPECT_TRUE(pump_until([&] {
                return server.status() ==
                       "Demo dropped: bad GET_TRACK (a NUL byte in the name); " + listening();
            })) << server.status();
        } else {
            // Waits until both names are processed before reading the log.
            ASSERT_TRUE(pump_until([&] { return server.link().demo_tracks() == 2; })) << server.status();
            EXPECT_EQ(server.take_log(), std::vector<std::string>{c.log});
        }
        EXPECT_EQ(model.track_count(), 2);
        // A key in each track gives the save something to write.
        for (int t = 0; t < model.track_count(); t++)
            model.set_key(t, track_key{5, 1.0f, KEY_STEP});
        std::vector<std::string> problems;
        EXPECT_EQ(save_text_tracks(tracks, model, &problems), 2);
        EXPECT_TRUE(problems.empty());
        std::vector<std::string> written;
        // Lists everything under the root, so a file written beside or above the tracks folder
        // would show up too.
        for (const auto& e : std::filesystem::recursive_directory_iterator(root.path()))
            written.push_back(std::filesystem::relative(e.path(), root.path()).generic_string());
        std::sort(written.begin(), written.end());
        EXPECT_EQ(written, (std::vector<std::string>{"tracks", "tracks/a.txt", "tracks/b.txt"}));
        demo.hang_up();
        EXPECT_TRUE(pump_until([&] { return !server.connected(); }));
        // A short pause after the disconnect before the next case connects.
        pump_for(20);
    }
}

TEST_F(EditorServerTest, AConnectionEndedRightAfterAKeyNamesTheKey)
{
    // The status names the key in the demo's numbering (track 0 is "a"), since the demo may have
    // closed because of that key.
    const std::string after =
        " right after the editor's SET_KEY for its track 0, row 24, value 0.25: the demo may have refused "
        "it; ";
    struct {
        const char* what;
        bool reset;
        std::string status;
    } cases[] = {
        {"closed", false, "Demo dropped: it closed the connection" + after},
        {"reset", true, "Demo dropped: connection lost (Connection reset by peer)" + after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = two_track_model();
        ScriptedDemo demo(server.port());
        greet(&demo, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
        model.set_key(1, track_key{24, 0.25f, KEY_SMOOTH});
        send_edits();
        EXPECT_EQ(demo.read(14), set_key(0, 24, 0.25f, KEY_SMOOTH));
        // A reset shows up as a lost connection carrying the system's error text; a plain close as
        // a closed connection. Either way the key is named, since the connection ended within
        // `blame_seconds` of it.
        if (c.reset)
            demo.reset();
        else
            demo.hang_up();
        EXPECT_TRUE(pump_until([&] { return server.status() == c.status + listening(); })) << server.status();
    }
}

TEST(EditorServerListen, FailuresAreReported)
{
    EditorServer taken;
    ASSERT_TRUE(taken.listen("127.0.0.1", 0));
    struct {
        std::string addr;
        int port;
        std::string status;
    } cases[] = {
        {"127.0.0.1", taken.port(),
         "cannot listen on 127.0.0.1:" + std::to_string(taken.port()) + ": Address already in use."},
        {"localhost", 1338, "cannot listen on localhost:1338: not a numeric address."},
        {"127.0.0.1", 70000, "cannot listen on 127.0.0.1:70000: bad port."},
    };
    for (const auto& c : cases) {
        EditorServer s;
        EXPECT_FALSE(s.listen(c.addr, c.port));
        EXPECT_EQ(s.status(), c.status);
        EditorModel m;
        // Polling a server that never listened must do nothing.
        s.poll(&m);  // harmless without a socket
        EXPECT_FALSE(s.connected());
    }
}

// A demo in a browser: the upgrade handshake on the same port, then the same
// protocol in masked binary messages; the editor's bytes come back framed.
TEST_F(EditorServerTest, ADemoOverWebSocketIsServedOnTheSamePort)
{
    ScriptedDemo demo(server.port());
    ASSERT_TRUE(demo.ok());
    const std::string upgrade = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Origin: http://127.0.0.1:8000\r\nSec-WebSocket-Protocol: binary\r\n\r\n";
    // Browser frames: masked (with a zero mask, so the bytes read as sent).
    auto frame = [](unsigned char opcode, const std::string& payload) {
        // 0x80 sets FIN on the first byte; on the second it sets the mask bit with a 7-bit length,
        // so payloads must stay under 126 bytes. An all-zero mask leaves the payload as written: a
        // 5-byte payload gives 0x85.
        return std::string(1, (char)(0x80 | opcode)) + (char)(0x80 | payload.size()) + std::string(4, '\0') +
               payload;
    };
    // The upgrade and the first frame share one send, and the greeting is split across two frames,
    // so the server must read frames as one byte stream.
    ASSERT_TRUE(demo.send(upgrade + frame(0x2, greeting.substr(0, 5))));
    ASSERT_TRUE(demo.send(frame(0x2, greeting.substr(5) + get_track("a"))));
    ASSERT_TRUE(pump_until([&] { return server.link().demo_tracks() == 1; })) << server.status();
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"
        "Sec-WebSocket-Protocol: binary\r\n\r\n";
    // The accept header is the value the WebSocket handshake derives from the key sent above.
    EXPECT_EQ(demo.read(answer.size()), answer);
    // The reply and the track's key, queued together, go as one message.
    EXPECT_EQ(demo.read(28), std::string("\x82\x1a", 2) + wire::kReply + set_key(0, 12, 7.0f, KEY_STEP));
    EXPECT_EQ(server.status(), "Demo connected from 127.0.0.1 (WebSocket, origin http://127.0.0.1:8000).");

    ASSERT_TRUE(demo.send(frame(0x2, set_row(300))));
    ASSERT_TRUE(pump_until([&] { return model.cursor_row() == 300; }));

    // The browser leaves with a close message.
    pump_for((int)(blame_seconds * 1000) + 200);
    // Opcode 8 with no payload is the close message; the wait before it keeps the status the plain
    // disconnect.
    ASSERT_TRUE(demo.send(frame(0x8, "")));
    ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    EXPECT_EQ(server.status(), "Demo disconnected; " + listening());
}

// A page of another site, or of a name rebound to 127.0.0.1, gets a 403,
// the status line says so (once on the log), and the slot stays free; the
// maker's own origin (--allow-origin) and loopback pages are served.
TEST_F(EditorServerTest, UpgradesFromOtherSitesAreRefusedWith403)
{
    // Besides loopback pages, only this origin may upgrade.
    server.allowed_origins = {"https://demo.example:8443"};
    const std::string port = std::to_string(server.port());
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    const std::string switching = "HTTP/1.1 101 Switching Protocols\r\n";
    struct {
        const char* what;
        // An empty origin sends no Origin header, as a client outside a browser would.
        std::string host, origin;  // origin "": none sent
        std::string answer, status;
    } cases[] = {
        {"another site", "127.0.0.1:" + port, "https://evil.example", forbidden,
         "Demo refused (403): origin https://evil.example is not allowed (only loopback pages are; "
         "--allow-origin https://evil.example allows it); " +
             listening()},
        {"a name rebound to loopback", "evil.example:" + port, "http://evil.example:" + port, forbidden,
         "Demo refused (403): origin http://evil.example:" + port +
             " is not allowed (only loopback pages are; "
             "--allow-origin http://evil.example:" +
             port + " allows it); " + listening()},
        {"a rebound name from a loopback page", "evil.example:" + port, "http://localhost:8000", forbidden,
         "Demo refused (403): Host evil.example:" + port + " does not name this editor (127.0.0.1:" + port +
             "); " + listening()},
        {"another port", "127.0.0.1:1", "http://localhost:8000", forbidden,
         "Demo refused (403): Host 127.0.0.1:1 does not name this editor (127.0.0.1:" + port + "); " +
             listening()},
        {"the maker's site", "127.0.0.1:" + port, "https://demo.example:8443", switching,
         "Demo connected from 127.0.0.1 (WebSocket, origin https://demo.example:8443)."},
        {"a loopback page", "localhost:" + port, "http://localhost:8000", switching,
         "Demo connected from 127.0.0.1 (WebSocket, origin http://localhost:8000)."},
        {"a native client", "[::1]:" + port, "", switching,
         "Demo connected from 127.0.0.1 (WebSocket, no origin)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDemo page(server.port());
        ASSERT_TRUE(page.ok());
        ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: " + c.host +
                              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                              (c.origin.empty() ? "" : "Origin: " + c.origin + "\r\n") + "\r\n"));
        // The status may change before the answer is read, so the status is awaited first.
        EXPECT_TRUE(pump_until([&] { return server.status() == c.status; })) << server.status();
        EXPECT_EQ(page.read(c.answer.size()), c.answer);
        const bool refused = c.answer == forbidden;
        // A refused page must be closed by the editor within 5 s; an accepted one must still be
        // open after 0.2 s.
        EXPECT_EQ(page.closed_by_editor(refused ? 5.0 : 0.2), refused);
        // A refusal goes on the log once, with the same text as the status; an accepted page adds
        // nothing.
        EXPECT_EQ(server.take_log(),
                  refused ? std::vector<std::string>{c.status} : std::vector<std::string>{});
        page.hang_up();
        if (!refused) {
            // After an accepted page hangs up, waits for the status to move on so the slot is free
            // for the next case.
            EXPECT_TRUE(pump_until([&] { return server.status() != c.status; }));
        }
    }
    // The same refusal again is a status line, not another line on the log.
    for (int i = 0; i < 2; i++) {
        ScriptedDemo page(server.port());
        ASSERT_TRUE(page.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                              "\r\nUpgrade: websocket\r\nSec-WebSocket-Key: a\r\nOrigin: null\r\n\r\n"));
        // Waits until the 403 has arrived before checking the close.
        ASSERT_TRUE(pump_until([&] { return page.readable(); }));
        EXPECT_TRUE(page.closed_by_editor());
    }
    // Two identical refusals leave only one log line, since earlier cases' lines were already
    // taken.
    EXPECT_EQ(server.take_log().size(), 1u);
    // The slot is free: a demo is served.
    ScriptedDemo good(server.port());
    greet(&good, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
    // A plain TCP demo is still served after the WebSocket refusals.
    EXPECT_EQ(server.status(), "Demo connected from 127.0.0.1 (TCP).");
}

namespace {

// The server's clock in the tests that follow: it moves only when told.
double fake_now = 1000.0;
double fake_clock()
{
    // `fake_now` is never reset, so it only grows across the tests that use it; each test adds
    // time relative to its current value.
    return fake_now;
}

}  // namespace

// A greeted demo that sends nothing while the editor waits on it: it asks
// for no track after the greeting, or it stops reporting rows while told to
// play. It is dropped, and a playing one makes the editor pause.
TEST_F(EditorServerTest, AGreetedDemoSilentWhileAwaitedIsDropped)
{
    // With the fake clock, no real time passes on the server's timers; only `fake_now` moves them.
    server.clock = fake_clock;
    struct {
        const char* what;
        bool tracks, play, report;
        double quiet;  // seconds of silence after that
        std::string reason;
    } cases[] = {
        {"no track asked for", false, false, false, 3.1, "it asked for no track within 3 s of the greeting"},
        {"silent while playing", true, true, true, 5.1,
         "it reported no row for 5 s while playing (the editor has paused)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model = two_track_model();
        ScriptedDemo demo(server.port());
        greet(&demo, c.tracks ? std::vector<std::string>{"a"} : std::vector<std::string>{},
              c.tracks ? set_key(0, 12, 7.0f, KEY_STEP) : "");
        if (c.play) {
            server.link().send_pause(false);
            server.poll(&model);
            // The demo is told to play, which starts the wait for rows.
            EXPECT_EQ(demo.read(2), wire::pause(0));
        }
        if (c.report) {
            // Rows keep coming, each within the bound: the demo is kept.
            for (int row = 1; row <= 3; row++) {
                ASSERT_TRUE(demo.send(set_row(row)));
                ASSERT_TRUE(pump_until([&] { return model.cursor_row() == row; }));
                // 4 s between rows stays under the 5 s bound, and each row restarts it.
                fake_now += 4.0;
                pump_for(5);
                EXPECT_TRUE(server.connected()) << server.status();
            }
        }
        // Stops 0.2 s short of the bound: no tracks, 3.1 - 0.2 = 2.9 s; playing, 4 s have passed
        // since the last row, so +0.9 makes 4.9 s.
        fake_now += c.quiet - (c.report ? 4.0 : 0.0) - 0.2;
        pump_for(5);
        EXPECT_TRUE(server.connected()) << "not before the bound: " << server.status();
        // The last 0.2 s crosses the bound: 3.1 s against 3, 5.1 s against 5.
        fake_now += 0.2;
        EXPECT_TRUE(pump_until([&] {
            return server.status() == "Demo dropped: " + c.reason + "; " + listening();
        })) << server.status();
        EXPECT_TRUE(demo.closed_by_editor());
        // A drop while playing reports that playing stopped, once; the second take finds nothing.
        EXPECT_EQ(server.take_stopped_playing(), c.play);
        EXPECT_FALSE(server.take_stopped_playing());
    }
}

// A demo the editor does not wait on is idle, not gone: kept however long
// it says nothing.
TEST_F(EditorServerTest, AnIdleDemoIsKeptHoweverLongItIsQuiet)
{
    server.clock = fake_clock;
    struct {
        const char* what;
        std::function<void(ScriptedDemo*)> then;
    } cases[] = {
        {"paused by the editor", [&](ScriptedDemo*) { server.link().pause_at(0); }},
        {"told to play, never reports a row (no soundtrack)",
         [&](ScriptedDemo*) { server.link().send_pause(false); }},
        {"played, reported, then paused",
         [&](ScriptedDemo* demo) {
             server.link().send_pause(false);
             ASSERT_TRUE(demo->send(set_row(40)));
             ASSERT_TRUE(pump_until([&] { return model.cursor_row() == 40; }));
             // A pause after a reported row also ends the wait.
             server.link().pause_at(40);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedDemo demo(server.port());
        greet(&demo, {"a"}, set_key(0, 12, 7.0f, KEY_STEP));
        c.then(&demo);
        // Sixty polls, each 60 s later on the fake clock, is an hour of silence.
        for (int minute = 0; minute < 60; minute++) {
            fake_now += 60.0;
            server.poll(&model);
        }
        pump_for(5);
        EXPECT_TRUE(server.connected()) << server.status();
        // Keeping a demo must not report that playing stopped.
        EXPECT_FALSE(server.take_stopped_playing());
        demo.hang_up();
        ASSERT_TRUE(pump_until([&] { return !server.connected(); }));
    }
}
