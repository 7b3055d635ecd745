// Tests of the sync editor protocol on the device's side, over a scripted
// in-memory transport: the editor's bytes are queued up front, the device's
// bytes are collected, and every transport call after close is counted.
#include "editor_wire.h"
#include "files.h"
#include "scripted_transport.h"
#include "sync.h"
#include "device.h"
#include "temp_cwd.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace wire;
using support::read_file;
using support::ScriptedHandle;
// Wire is the scripted transport's state: in queues the editor's bytes, out collects the device's,
// and counters such as sends, polls and closes record the calls. Handle is the context given to
// sync_set_sockio_cb and points at one wire.
typedef support::ScriptedWire Wire;
typedef ScriptedHandle Handle;
const sync_sockio_cb kWireCb = support::kScriptedCb;

std::string pause_cmd(unsigned char flag)
{
    return wire::pause(flag);
}

std::string save_cmd()
{
    return wire::save_tracks();
}

// The host side of sync_cb: records every call.
struct Host {
    // Returned by host_is_playing; with 0 the device sends no row report in that update, as the
    // report tests show.
    int playing = 1;
    // Lets tests check that is_playing is never asked once the connection is gone.
    int is_playing_calls = 0;
    // Each pause and set_row call in arrival order, as "pause N" or "set_row N", with N in
    // decimal.
    std::vector<std::string> log;
    // Optional hooks run inside the callbacks, so a test can act in the middle of an update, for
    // instance create a track whose request then fails.
    std::function<void()> on_set_row;
    std::function<void()> on_is_playing;
};

void host_pause(void *p, int flag)
{
    ((Host *)p)->log.push_back("pause " + std::to_string(flag));
}

void host_set_row(void *p, int row)
{
    Host *h = (Host *)p;
    h->log.push_back("set_row " + std::to_string(row));
    if (h->on_set_row)
        h->on_set_row();
}

int host_is_playing(void *p)
{
    Host *h = (Host *)p;
    h->is_playing_calls++;
    if (h->on_is_playing)
        h->on_is_playing();
    return h->playing;
}

// The field order follows sync_cb: pause, set_row, is_playing.
const sync_cb kHostCb = { host_pause, host_set_row, host_is_playing };

// A flat copy of one key, so whole tracks compare as vectors and print readably on failure.
struct KeyRec {
    int row;
    float value;
    int type;
};

bool operator==(const KeyRec &a, const KeyRec &b)
{
    // Values compare by their float_bits, so a key must carry the exact bit pattern that was sent,
    // not one equal only within rounding.
    return a.row == b.row && float_bits(a.value) == float_bits(b.value) && a.type == b.type;
}

// gtest finds this PrintTo by argument-dependent lookup and uses it in failure messages.
void PrintTo(const KeyRec &k, std::ostream *os)
{
    *os << "{" << k.row << ", " << k.value << ", " << k.type << "}";
}

// Keys come out in storage order, so expected vectors are written sorted by row, the order the
// device keeps them in.
std::vector<KeyRec> keys_of(const sync_track *t)
{
    std::vector<KeyRec> v;
    for (int i = 0; i < t->num_keys; i++)
        v.push_back({ t->keys[i].row, t->keys[i].value, (int)t->keys[i].type });
    return v;
}

// ---------------------------------------------------------------------------
// Fixture: a device in a temporary working directory, and helpers to attach
// scripted wires to it.

class Protocol : public TempCwdTest {
protected:
    // Each test runs in its own temporary working directory; with the base "sync/demo", track
    // files land at sync/demo_<name>.track, as the save tests read them.
    void SetUp() override
    {
        TempCwdTest::SetUp();
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
    }

    // The device is destroyed first, while its handles and wires still exist, since destroying it
    // may still save or close the transport. Only after that can calls_after_close be checked and
    // the wires freed.
    void TearDown() override
    {
        sync_destroy_device(d_);
        for (Handle *h : handles_)
            delete h;
        for (Wire *w : wires_)
            EXPECT_EQ(w->calls_after_close, 0) << "transport used after close";
        for (Wire *w : wires_)
            delete w;
        TempCwdTest::TearDown();
    }

    // The reply is queued as the editor's input before any attach; the fixture owns the wire and
    // frees it in TearDown.
    Wire *new_wire(const std::string &reply = kReply)
    {
        Wire *w = new Wire;
        w->in = reply;
        wires_.push_back(w);
        return w;
    }

    // Attaches a new wire whose editor answers `reply`; returns the wire.
    Wire *attach(int *result, const std::string &reply = kReply)
    {
        Wire *w = new_wire(reply);
        // The handle has to live as long as the connection, so it is kept in handles_ rather than
        // on the stack.
        Handle *h = new Handle{ w, false, false };
        handles_.push_back(h);
        *result = sync_set_sockio_cb(d_, &kWireCb, h);
        return w;
    }

    // Attaches and expects success; `out` keeps only what follows the greeting.
    Wire *connect()
    {
        int r = 0;
        Wire *w = attach(&r);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(w->out.substr(0, kGreeting.size()), kGreeting);
        // This clears every byte sent so far, track requests included, so out is empty when
        // connect returns.
        w->out.clear();
        return w;
    }

    // sync_get_track creates a track it has not seen, so this both looks up and adds. The const is
    // cast away so tests can call sync_set_key on the result.
    sync_track *track(const char *name) { return (sync_track *)sync_get_track(d_, name); }

    // The device keeps its transport context while attached; every failure path tested here leaves
    // it null.
    bool connected() const { return d_->sockio_ctxt != nullptr; }

    sync_device *d_ = nullptr;
    std::vector<Wire *> wires_;
    std::vector<Handle *> handles_;
};

// ---------------------------------------------------------------------------
// Greeting and attaching

TEST_F(Protocol, GreetingSendsExactBytesAndReadsTwelve)
{
    // -2 is neither success nor failure, so a result left unwritten would show.
    int r = -2;
    // The bytes after the twelve-byte reply must stay queued; in_pos shows the device read no
    // further.
    Wire *w = attach(&r, kReply + "extra");
    EXPECT_EQ(r, 0);
    EXPECT_EQ(w->out, kGreeting);
    EXPECT_EQ(w->out.size(), 19u);
    EXPECT_EQ(w->in_pos, 12u) << "the reply is exactly twelve bytes";
    EXPECT_EQ(w->closes, 0);
    EXPECT_TRUE(connected());
}

TEST_F(Protocol, WrongReplyInAnyByteFailsAttachment)
{
    for (size_t i = 0; i < kReply.size(); i++) {
        SCOPED_TRACE("byte " + std::to_string(i));
        std::string reply = kReply;
        // Flipping bit 0x20 of one byte at a time shows that every byte of the reply is compared,
        // not just a prefix.
        reply[i] ^= 0x20;
        int r = 0;
        Wire *w = attach(&r, reply);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(w->closes, 1);
        EXPECT_FALSE(connected());
        const int polls = w->polls;
        // With the transport closed, update fails at once and never polls it, so polls stays the
        // same.
        EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
        EXPECT_EQ(w->polls, polls);
    }
}

TEST_F(Protocol, BrokenGreetingFailsAttachment)
{
    struct Case {
        const char *what;
        std::string reply;
        int fail_send_at;
    } cases[] = {
        { "short reply, then the peer closes", kReply.substr(0, 11), -1 },
        { "no reply, the peer closes", "", -1 },
        { "greeting send fails", kReply, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Wire *w = new_wire(c.reply);
        // eof reports the peer closed once the queue is empty. Without it, a short reply is only
        // waited for, as the stall test shows, so here it turns the short reply into a failed
        // attach.
        w->eof = true;
        // Sends are counted from 0, so 0 makes the greeting itself fail.
        w->fail_send_at = c.fail_send_at;
        Handle *h = new Handle{ w, false, false };
        handles_.push_back(h);
        EXPECT_EQ(sync_set_sockio_cb(d_, &kWireCb, h), -1);
        EXPECT_EQ(w->closes, 1);
        EXPECT_FALSE(connected());
    }
}

TEST_F(Protocol, AttachWithoutTracksSendsOnlyTheGreeting)
{
    int r = -2;
    Wire *w = attach(&r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(w->out, kGreeting);
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(w->out, kGreeting);
}

TEST_F(Protocol, AttachDropsKeysAndRequestsEveryTrackInOrder)
{
    const char *names[] = { "scene:dof.focus", "b", "post:glitch.seed" };
    for (const char *n : names) {
        sync_track *t = track(n);
        ASSERT_NE(t, nullptr);
        track_key k = { 7, 1.0f, KEY_LINEAR };
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }
    int r = -2;
    Wire *w = attach(&r);
    ASSERT_EQ(r, 0);
    // Attach empties every track, freeing its array, and sends one get_track per track in creation
    // order right after the greeting; hex() makes a mismatch readable.
    EXPECT_EQ(hex(w->out),
              hex(kGreeting + get_track("scene:dof.focus") + get_track("b") + get_track("post:glitch.seed")));
    for (const char *n : names) {
        const sync_track *t = sync_get_track(d_, n);
        EXPECT_EQ(t->num_keys, 0) << n;
        EXPECT_EQ(t->keys, nullptr) << n;
    }
}

TEST_F(Protocol, FailedTrackRequestDuringAttachClosesTransport)
{
    track("one");
    track("two");
    // Sends: 0 greeting, then one per request.
    for (int fail_at = 1; fail_at <= 2; fail_at++) {
        SCOPED_TRACE("send " + std::to_string(fail_at) + " fails");
        Wire *w = new_wire();
        w->fail_send_at = fail_at;
        Handle *h = new Handle{ w, false, false };
        handles_.push_back(h);
        EXPECT_EQ(sync_set_sockio_cb(d_, &kWireCb, h), -1);
        EXPECT_EQ(w->closes, 1);
        // The failing send is counted too, hence fail_at + 1: failing at 1 gives two sends, the
        // greeting and the failed request for "one".
        EXPECT_EQ(w->sends, fail_at + 1) << "nothing is sent after the failure";
        EXPECT_FALSE(connected());
    }
}

TEST_F(Protocol, AttachingAgainClosesThePreviousTransport)
{
    Wire *first = connect();
    const int first_polls = first->polls;
    int r = -2;
    Wire *second = attach(&r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(second->closes, 0);
    // Only the new wire is read from now on: its SET_ROW reaches the host, and the old wire's poll
    // count stays the same.
    second->in += set_row(3);
    Host host;
    EXPECT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
    EXPECT_EQ(host.log, std::vector<std::string>{ "set_row 3" });
    EXPECT_EQ(first->polls, first_polls);
}

TEST_F(Protocol, AttachPreconditionsFailWithoutTouchingTheConnection)
{
    Wire *w = connect();
    // The spare wire is a local outside wires_, so TearDown neither frees nor checks it. Its
    // counters must stay zero, because every case is refused before it is touched.
    Wire spare;
    Handle spare_h = { &spare, false, false };
    sync_sockio_cb no_poll = kWireCb, no_send = kWireCb, no_recv = kWireCb, no_close = kWireCb;
    no_poll.poll = nullptr;
    no_send.send = nullptr;
    no_recv.recv = nullptr;
    no_close.close = nullptr;
    struct Case {
        const char *what;
        sync_device *d;
        const sync_sockio_cb *cb;
        void *ctxt;
    } cases[] = {
        { "null device", nullptr, &kWireCb, &spare_h }, { "null callbacks", d_, nullptr, &spare_h },
        { "null context", d_, &kWireCb, nullptr },      { "null poll", d_, &no_poll, &spare_h },
        { "null send", d_, &no_send, &spare_h },        { "null recv", d_, &no_recv, &spare_h },
        { "null close", d_, &no_close, &spare_h },
    };
    // Each bad argument is refused with -1, and the existing connection stays open and unclosed.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sync_set_sockio_cb(c.d, c.cb, c.ctxt), -1);
        EXPECT_EQ(spare.sends + spare.polls + spare.closes, 0);
        EXPECT_EQ(w->closes, 0);
        EXPECT_TRUE(connected());
    }
}

// ---------------------------------------------------------------------------
// Tracks created while connected

TEST_F(Protocol, TrackCreatedWhileConnectedIsRequestedAtOnce)
{
    // Created before connecting, "first" is index 0, so "later:track" becomes index 1.
    track("first");
    Wire *w = connect();
    w->out.clear();
    sync_track *t = track("later:track");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(hex(w->out), hex(get_track("later:track")));
    EXPECT_EQ(t->num_keys, 0);
    // Looking the track up a second time must not send a second request.
    EXPECT_EQ(sync_get_track(d_, "later:track"), t);
    EXPECT_EQ(hex(w->out), hex(get_track("later:track"))) << "asked for once only";

    // Its index is its place in creation order.
    w->in += set_key(1, 4, 2.5f, KEY_STEP);
    // Index 1 in the SET_KEY reaches "later:track" because track indices follow creation order.
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(keys_of(t), (std::vector<KeyRec>{ { 4, 2.5f, KEY_STEP } }));
}

TEST_F(Protocol, FailedRequestForNewTrackReturnsItEmptyAndDropsConnection)
{
    Wire *w = connect();
    // Setting fail_send_at to the current count makes the very next send, the new track's request,
    // fail.
    w->fail_send_at = w->sends;  // the request
    const sync_track *t = sync_get_track(d_, "late");
    // The track is still returned, and empty, although its request failed and the connection
    // closed.
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->num_keys, 0);
    EXPECT_EQ(w->closes, 1);
    const int polls = w->polls;
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
    EXPECT_EQ(w->polls, polls);
}

// ---------------------------------------------------------------------------
// Key commands

struct KeyCase {
    const char *what;
    std::string commands;
    // 0 when every command applied; -1 when a command ended the connection.
    int update_result;
    std::vector<KeyRec> keys;  // of track 0 afterwards
};

TEST_F(Protocol, KeyCommandsEditTracksOrEndConnection)
{
    // Each case runs against two tracks, t0 at index 0 and t1 at index 1, so index 2 equals the
    // track count and is out of range. Types 0 to 3 are taken; 4, 7 and 0xff are refused.
    // set_key_bits sends raw float bits, so NaNs and infinities can be tried, while the largest
    // finite values of either sign are kept. A refused command keeps every edit applied before it
    // and nothing after it.
    const KeyCase cases[] = {
        { "insert", set_key(0, 5, 1.5f, KEY_LINEAR), 0, { { 5, 1.5f, KEY_LINEAR } } },
        { "insert in row order",
          set_key(0, 9, 1, 0) + set_key(0, 2, 2, 0) + set_key(0, 5, 3, 0),
          0,
          { { 2, 2, 0 }, { 5, 3, 0 }, { 9, 1, 0 } } },
        { "replace keeps the count",
          set_key(0, 5, 1.5f, KEY_LINEAR) + set_key(0, 5, -2.0f, KEY_RAMP),
          0,
          { { 5, -2.0f, KEY_RAMP } } },
        { "negative row and exact value bits",
          set_key_bits(0, -2, 0x40490fdbu, KEY_SMOOTH),
          0,
          { { -2, 3.14159274f, KEY_SMOOTH } } },
        { "track 1 is not track 0", set_key(1, 5, 1, 0), 0, {} },
        { "type 4 ends the connection",
          set_key(0, 5, 1, 1) + set_key(0, 6, 1, 4) + set_key(0, 7, 1, 1),
          -1,
          { { 5, 1, 1 } } },
        { "type 0xff ends the connection",
          set_key(0, 5, 1, 1) + set_key(0, 6, 1, 0xff),
          -1,
          { { 5, 1, 1 } } },
        { "index equal to the track count ends the connection",
          set_key(0, 5, 1, 1) + set_key(2, 6, 1, 1) + set_key(0, 7, 1, 1),
          -1,
          { { 5, 1, 1 } } },
        { "index 0xffffffff ends the connection",
          set_key(0, 5, 1, 1) + set_key(0xffffffffu, 6, 1, 1),
          -1,
          { { 5, 1, 1 } } },
        { "delete", set_key(0, 5, 1, 0) + set_key(0, 9, 2, 0) + del_key(0, 5), 0, { { 9, 2, 0 } } },
        { "delete the last key", set_key(0, 5, 1, 0) + del_key(0, 5), 0, {} },
        { "delete at a row without a key is ignored",
          set_key(0, 5, 1, 0) + del_key(0, 7) + set_key(0, 8, 2, 0),
          0,
          { { 5, 1, 0 }, { 8, 2, 0 } } },
        { "delete on an empty track is ignored", del_key(0, 0) + set_key(0, 1, 1, 0), 0, { { 1, 1, 0 } } },
        { "delete with index equal to the track count ends the connection",
          set_key(0, 5, 1, 0) + del_key(2, 5) + del_key(0, 5),
          -1,
          { { 5, 1, 0 } } },
        // Values a shader cannot take are refused as a bad type is.
        { "a value that is not a number ends the connection",
          set_key(0, 5, 1, 1) + set_key_bits(0, 6, 0x7fc00000u, 1) + set_key(0, 7, 1, 1),
          -1,
          { { 5, 1, 1 } } },
        { "a signalling NaN ends the connection",
          set_key(0, 5, 1, 1) + set_key_bits(0, 5, 0xff800001u, 1),
          -1,
          { { 5, 1, 1 } } },
        { "infinity ends the connection",
          set_key(0, 5, 1, 1) + set_key_bits(0, 6, 0x7f800000u, 1),
          -1,
          { { 5, 1, 1 } } },
        { "minus infinity ends the connection",
          set_key(0, 5, 1, 1) + set_key_bits(0, 6, 0xff800000u, 1),
          -1,
          { { 5, 1, 1 } } },
        { "the largest finite values are keys",
          set_key_bits(0, 1, 0x7f7fffffu, 0) + set_key_bits(0, 2, 0xff7fffffu, 0),
          0,
          { { 1, 3.40282347e38f, 0 }, { 2, -3.40282347e38f, 0 } } },
        { "rows at both ends of the int range",
          set_key(0, INT32_MAX, 2, 0) + set_key(0, INT32_MIN, 1, 1) + del_key(0, INT32_MIN + 1) +
              del_key(0, INT32_MAX - 1),
          0,
          { { INT32_MIN, 1, 1 }, { INT32_MAX, 2, 0 } } },
        { "deleting both ends of the int range",
          set_key(0, INT32_MAX, 2, 0) + set_key(0, INT32_MIN, 1, 1) + del_key(0, INT32_MAX) +
              del_key(0, INT32_MIN),
          0,
          {} },
        // Edits in one update apply in the order they came, whatever the
        // runs they are grouped in.
        { "delete, then set the same row again",
          set_key(0, 5, 1, 0) + del_key(0, 5) + set_key(0, 5, 2, 1),
          0,
          { { 5, 2, 1 } } },
        { "runs to two tracks interleaved",
          set_key(0, 3, 1, 0) + set_key(1, 3, 9, 0) + set_key(0, 1, 2, 0) + del_key(1, 3) +
              set_key(0, 2, 3, 0) + del_key(0, 3) + set_key(0, 3, 4, 0),
          0,
          { { 1, 2, 0 }, { 2, 3, 0 }, { 3, 4, 0 } } },
        { "a bad type after a run keeps the run",
          set_key(0, 9, 1, 0) + set_key(0, 1, 1, 0) + del_key(0, 9) + set_key(0, 4, 1, 7),
          -1,
          { { 1, 1, 0 } } },
    };
    // Each case gets a fresh device, so indices and keys start over; t0 is made before t1 so that
    // it is index 0.
    for (const KeyCase &c : cases) {
        SCOPED_TRACE(c.what);
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        sync_track *t0 = track("t0");
        track("t1");
        Wire *w = connect();
        w->in += c.commands;
        EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), c.update_result);
        EXPECT_EQ(keys_of(t0), c.keys);
        EXPECT_EQ(connected(), c.update_result == 0);
        // Only a refused command closes the transport, and exactly once.
        EXPECT_EQ(w->closes, c.update_result == 0 ? 0 : 1);
        // A track emptied by deletes must also release its array, leaving keys null.
        if (t0->num_keys == 0) {
            EXPECT_EQ(t0->keys, nullptr);
        }
    }
}

TEST_F(Protocol, ATrackHoldsAtMostTheKeyLimitAndAKeyPastItEndsTheConnection)
{
    sync_track *t = track("t");
    std::vector<std::string> said;
    // The report hook collects each line the device reports; the refusal below names the limit as
    // 1048576 keys.
    sync_set_report(
        d_, [](void *p, const char *line) { ((std::vector<std::string> *)p)->push_back(line); }, &said);
    Wire *w = connect();
    // Filled to one key short of the limit, in row order (rows 0, 2, 4, ...).
    for (int i = 0; i < SYNC_MAX_KEYS - 1; i++) {
        const track_key k = { 2 * i, 1.0f, KEY_STEP };
        ASSERT_EQ(sync_set_key(t, &k), 0);
    }
    // Rows 0, 2, ... up to 2*(SYNC_MAX_KEYS-2) hold SYNC_MAX_KEYS-1 keys, and last is the highest
    // of them. In the first update, row 1 fills the final place, row 0 is a replacement and row 3
    // an absent delete, so the count stops exactly at the limit. In the second, row last is a
    // replacement with value 4, row last+1 would be one key too many and is refused, and row 5
    // after it is never applied.
    const int last = 2 * (SYNC_MAX_KEYS - 2);
    // The last free place, a replacement and a delete of an absent row all
    // fit; then a new row is one too many.
    w->in += set_key(0, 1, 2, 0) + set_key(0, 0, 3, 1) + del_key(0, 3);
    ASSERT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(t->num_keys, SYNC_MAX_KEYS);
    EXPECT_EQ(said, std::vector<std::string>{});
    w->in += set_key(0, last, 4, 0) + set_key(0, last + 1, 5, 0) + set_key(0, 5, 6, 0);
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
    EXPECT_FALSE(connected());
    EXPECT_EQ(said,
              std::vector<std::string>{ "Track t is full (1048576 keys): the editor's key is refused." });
    EXPECT_EQ(t->num_keys, SYNC_MAX_KEYS);
    EXPECT_EQ(sync_find_key(t, last + 1) < 0, true);
    EXPECT_EQ(sync_find_key(t, 5) < 0, true) << "nothing after the refused key is applied";
    EXPECT_EQ(t->keys[t->num_keys - 1].value, 4.0f) << "the replacement before it is";
    EXPECT_EQ(t->keys[0].value, 3.0f);
}

TEST_F(Protocol, TheHostSeesEveryKeyThatCameBeforeACallback)
{
    sync_track *t = track("t");
    Wire *w = connect();
    Host host;
    std::vector<int> seen;
    // Records the key count each time the host is moved. At the first set_row, rows 4 and 2 give 2
    // keys; at the second, row 4 is deleted, giving 1. The last key arrives afterwards and brings
    // the final count back to 2.
    host.on_set_row = [&] { seen.push_back(t->num_keys); };
    w->in += set_key(0, 4, 1, 0) + set_key(0, 2, 1, 0) + set_row(10) + del_key(0, 4) + set_row(11) +
             set_key(0, 8, 1, 0);
    ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
    EXPECT_EQ(seen, (std::vector<int>{ 2, 1 }));
    EXPECT_EQ(t->num_keys, 2);
}

TEST_F(Protocol, UnknownCommandPrintsItsByteAndEndsConnection)
{
    struct Case {
        unsigned char code;
        const char *message;
    } cases[] = {
        { 0x02, "unknown cmd: 02\n" },
        { 0x06, "unknown cmd: 06\n" },
        { 0xab, "unknown cmd: ab\n" },
        { 0xff, "unknown cmd: ff\n" },
    };
    // Each unknown code is written to stderr as two lowercase hex digits and a newline. The key
    // before it applies and the key after it does not.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        sync_track *t = track("t");
        Wire *w = connect();
        w->in += set_key(0, 1, 1, 0) + std::string(1, (char)c.code) + set_key(0, 2, 2, 0);
        ::testing::internal::CaptureStderr();
        int r = sync_update(d_, 0, nullptr, nullptr);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(w->closes, 1);
        EXPECT_EQ(keys_of(t), (std::vector<KeyRec>{ { 1, 1, 0 } }));
    }
}

// ---------------------------------------------------------------------------
// Host commands and the row report

TEST_F(Protocol, EditorCommandsReachHostCallbacks)
{
    struct Case {
        const char *what;
        std::string commands;
        std::vector<std::string> log;
    } cases[] = {
        { "pause 1", pause_cmd(1), { "pause 1" } },
        { "pause 0 plays", pause_cmd(0), { "pause 0" } },
        { "the flag passes unchanged", pause_cmd(0x80), { "pause 128" } },
        { "row 256", std::string("\x03\x00\x00\x01\x00", 5), { "set_row 256" } },
        { "row -1", set_row(-1), { "set_row -1" } },
        { "in order", set_row(1) + pause_cmd(1) + set_row(2), { "set_row 1", "pause 1", "set_row 2" } },
    };
    // With playing at 0 no row report is sent, so out stays empty. The pause flag reaches the host
    // unchanged, 0x80 showing as 128. The raw SET_ROW is code 0x03 followed by row 256 as
    // big-endian bytes 00 00 01 00.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Wire *w = connect();
        w->in += c.commands;
        Host host;
        host.playing = 0;
        EXPECT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
        EXPECT_EQ(host.log, c.log);
        EXPECT_EQ(w->unread(), 0u);
        EXPECT_EQ(w->out, "");
    }
}

TEST_F(Protocol, QueuedCommandsAreAllAppliedBeforeTheRowReport)
{
    sync_track *t = track("t");
    Wire *w = connect();
    Host host;
    // Logging each send into host.log puts the row report on one timeline with the host calls,
    // tagged with the key count at the moment it was sent.
    w->on_send = [&](const std::string &bytes) {
        host.log.push_back("send " + hex(bytes) + "keys " + std::to_string(t->num_keys));
    };
    w->in += set_key(0, 10, 2.0f, KEY_STEP) + std::string("\x03\x00\x00\x01\x00", 5) + pause_cmd(1);
    // Row 7 goes out as 03 00 00 00 07, and only after the key, the seek to 256 and the pause have
    // all been applied.
    EXPECT_EQ(sync_update(d_, 7, &kHostCb, &host), 0);
    EXPECT_EQ(host.log, (std::vector<std::string>{ "set_row 256", "pause 1", "send 03 00 00 00 07 keys 1" }));
    EXPECT_EQ(w->unread(), 0u);
}

TEST_F(Protocol, RowIsReportedOncePerChangeWhilePlaying)
{
    struct Step {
        int row;
        int playing;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<int> reported;
    } cases[] = {
        { "first report even for row 0", { { 0, 1 } }, { 0 } },
        { "the same row twice", { { 3, 1 }, { 3, 1 } }, { 3 } },
        { "every change", { { 1, 1 }, { 2, 1 }, { 1, 1 } }, { 1, 2, 1 } },
        { "nothing while paused", { { 3, 0 }, { 4, 0 } }, {} },
        { "a seek while paused is reported on play", { { 3, 1 }, { 8, 0 }, { 8, 1 } }, { 3, 8 } },
        { "row -1 is never a change at first", { { -1, 1 } }, {} },
        { "negative rows", { { -5, 1 } }, { -5 } },
    };
    // A report goes out only while is_playing is true and the row differs from the last row
    // reported. Before any report, row -1 counts as already reported, so row 0 is sent at first
    // but -1 is not. A row reached while paused is sent once play resumes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case matters: the last reported row survives reconnection, as the
        // next test shows.
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        Wire *w = connect();
        Host host;
        for (const Step &s : c.steps) {
            host.playing = s.playing;
            EXPECT_EQ(sync_update(d_, s.row, &kHostCb, &host), 0);
        }
        std::string expected;
        for (int row : c.reported)
            expected += set_row(row);
        EXPECT_EQ(hex(w->out), hex(expected));
    }
}

TEST_F(Protocol, LastReportedRowSurvivesReconnection)
{
    Wire *w = connect();
    Host host;
    EXPECT_EQ(sync_update(d_, 3, &kHostCb, &host), 0);
    EXPECT_EQ(w->out, set_row(3));
    // eof makes the next update find the peer gone and return -1.
    w->eof = true;
    EXPECT_EQ(sync_update(d_, 3, &kHostCb, &host), -1);

    // After reconnecting, row 3 is not sent again; only the change to 4 is, so the last reported
    // row belongs to the device, not to the connection.
    Wire *again = connect();
    EXPECT_EQ(sync_update(d_, 3, &kHostCb, &host), 0);
    EXPECT_EQ(again->out, "");
    EXPECT_EQ(sync_update(d_, 4, &kHostCb, &host), 0);
    EXPECT_EQ(hex(again->out), hex(set_row(4)));
}

TEST_F(Protocol, NullCallbacksStillConsumeCommands)
{
    sync_cb all_null = { nullptr, nullptr, nullptr };
    const sync_cb *cbs[] = { nullptr, &all_null };
    // A null record and a record with every field null must both still let commands be read and
    // applied.
    for (const sync_cb *cb : cbs) {
        SCOPED_TRACE(cb ? "all fields null" : "null record");
        Wire *w = connect();
        sync_track *t = track(cb ? "b" : "a");
        w->out.clear();
        // A track made while connected takes the last index, num_tracks - 1: "a" on the first
        // pass, "b" on the second.
        w->in += set_row(5) + pause_cmd(1) + set_key((uint32_t)d_->num_tracks - 1, 2, 1, 0) + set_row(9);
        EXPECT_EQ(sync_update(d_, 4, cb, nullptr), 0);
        EXPECT_EQ(w->unread(), 0u);
        EXPECT_EQ(t->num_keys, 1);
        EXPECT_EQ(w->out, "") << "no row report without is_playing";
        EXPECT_TRUE(connected());
    }
}

TEST_F(Protocol, UpdateWithoutConnectionCallsNothing)
{
    Host host;
    // Without a connection, and with a null device, update fails before asking the host anything.
    EXPECT_EQ(sync_update(d_, 5, &kHostCb, &host), -1);
    EXPECT_EQ(host.is_playing_calls, 0);
    EXPECT_EQ(sync_update(nullptr, 5, &kHostCb, &host), -1);
    EXPECT_EQ(host.is_playing_calls, 0);
}

TEST_F(Protocol, PollErrorIsNotALostConnection)
{
    Wire *w = connect();
    // A poll error counts as nothing to read this frame. The queued SET_ROW waits and the host is
    // not called, yet the row report still goes out and the connection stays.
    w->poll_error = true;
    w->in += set_row(1);
    Host host;
    EXPECT_EQ(sync_update(d_, 2, &kHostCb, &host), 0);
    EXPECT_TRUE(connected());
    EXPECT_EQ(host.log, std::vector<std::string>{});
    EXPECT_EQ(hex(w->out), hex(set_row(2)));
}

TEST_F(Protocol, FailedRowReportEndsConnection)
{
    Wire *w = connect();
    // The next send, the report of row 6, fails.
    w->fail_send_at = w->sends;
    Host host;
    EXPECT_EQ(sync_update(d_, 6, &kHostCb, &host), -1);
    EXPECT_EQ(w->closes, 1);
    EXPECT_FALSE(connected());
    EXPECT_EQ(sync_update(d_, 6, &kHostCb, &host), -1);
    // The second update finds no connection and never asks is_playing, so the count stays at 1.
    EXPECT_EQ(host.is_playing_calls, 1);
}

TEST_F(Protocol, SendsNeverWaitAndTheNewestRowReplacesThoseThatCouldNotGo)
{
    // A greeting sent short: the rest follows at once.
    track("t");
    Wire *w = new_wire();
    // The first send, the greeting, is accepted only in part; the device sends the rest in the
    // same call rather than in a later update.
    w->short_send_at = 0;
    Handle *h = new Handle{ w, false, false };
    handles_.push_back(h);
    ASSERT_EQ(sync_set_sockio_cb(d_, &kWireCb, h), 0);
    EXPECT_EQ(hex(w->out), hex(kGreeting + get_track("t")));

    // An editor that reads nothing: the report of 6 waits, 7 and 8 are not
    // queued behind it, and once the editor reads again 9 follows.
    w->out.clear();
    w->send_blocked = true;
    Host host;
    for (int row : { 6, 7, 8 }) {
        SCOPED_TRACE(row);
        EXPECT_EQ(sync_update(d_, row, &kHostCb, &host), 0);
        EXPECT_EQ(w->out, "");
        EXPECT_TRUE(connected());
    }
    w->send_blocked = false;
    EXPECT_EQ(sync_update(d_, 9, &kHostCb, &host), 0);
    // The held report of 6 goes first, then 9; 7 and 8 never reach the wire, yet the device's row
    // is 9.
    EXPECT_EQ(hex(w->out), hex(std::string("\x03\x00\x00\x00\x06\x03\x00\x00\x00\x09", 10)));
    EXPECT_EQ(d_->row, 9);
}

TEST_F(Protocol, ConnectionLostInsideHostCallbackStopsTheUpdate)
{
    sync_track *t = track("t");
    Wire *w = connect();
    Host host;
    // Creating a track inside set_row sends its request, which fails and closes the connection.
    // The update must then return -1 without reading the queued key and without asking is_playing.
    host.on_set_row = [&] {
        w->fail_send_at = w->sends;  // the request for the new track fails
        track("created-by-host");
    };
    w->in += set_row(1) + set_key(0, 1, 1, 0);
    EXPECT_EQ(sync_update(d_, 2, &kHostCb, &host), -1);
    EXPECT_EQ(w->closes, 1);
    EXPECT_EQ(t->num_keys, 0) << "nothing is read after the connection is gone";
    EXPECT_EQ(host.is_playing_calls, 0);

    Wire *w2 = connect();
    int sends_before = w2->sends;
    host.on_set_row = nullptr;
    // The same loss inside is_playing: the failed request is the only send afterwards, so no row
    // report follows it.
    host.on_is_playing = [&] {
        w2->fail_send_at = w2->sends;
        track("created-while-asking");
    };
    EXPECT_EQ(sync_update(d_, 2, &kHostCb, &host), -1);
    EXPECT_EQ(w2->closes, 1);
    EXPECT_EQ(w2->sends, sends_before + 1) << "no row report after the connection is gone";
}

// ---------------------------------------------------------------------------
// Save and loss of connection

TEST_F(Protocol, SaveTracksWritesEveryTrackFile)
{
    sync_track *a = track("a:b");
    sync_track *c = track("c");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(c, nullptr);
    Wire *w = connect();
    w->out.clear();
    w->in += set_key(0, 1, 1.0f, KEY_LINEAR) + save_cmd();
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(w->out, "") << "nothing is sent back";
    EXPECT_TRUE(connected());
    // A track file is a 4-byte little-endian key count, then for each key a 4-byte row, the 4 bits
    // of its float value and a 1-byte type. Here the count 1, row 1, 1.0f and type 1 make 13
    // bytes. The ':' in "a:b" becomes -3A in the file name, its hex code.
    EXPECT_EQ(hex(read_file("sync/demo_a-3Ab.track")), hex(std::string("\x01\x00\x00\x00"
                                                                       "\x01\x00\x00\x00"
                                                                       "\x00\x00\x80\x3f"
                                                                       "\x01",
                                                                       13)));
    // An empty track is only a zero count.
    EXPECT_EQ(hex(read_file("sync/demo_c.track")), hex(std::string(4, '\0')));
}

// A report hook that appends each line to the vector<string> it is given.
void collect_line(void *lines, const char *line)
{
    ((std::vector<std::string> *)lines)->push_back(line);
}

TEST_F(Protocol, SaveTracksReportsEachTrackItCannotWriteAndGoesOn)
{
    // A plain file named sync stands where the track folder goes, so each track's save fails with
    // ENOTDIR. Each failure is reported on its own and the update goes on.
    ASSERT_TRUE(support::write_file("sync", "a file where the folder should be"));
    track("a");
    track("b");
    Wire *w = connect();
    std::vector<std::string> said;
    sync_set_report(d_, collect_line, &said);
    w->in += save_cmd() + set_key(1, 2, 3.0f, KEY_STEP);
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(connected());
    EXPECT_EQ(said, (std::vector<std::string>{ "Cannot save sync/demo_a.track: Not a directory",
                                               "Cannot save sync/demo_b.track: Not a directory" }));
    EXPECT_EQ(keys_of(track("b")), (std::vector<KeyRec>{ { 2, 3.0f, KEY_STEP } }))
        << "commands after the save still apply";
}

TEST_F(Protocol, PeerClosingMidMessageEndsConnectionAndKeepsKeys)
{
    const std::string messages[] = {
        set_key(0, 5, 1.0f, 1),
        del_key(0, 3),
        set_row(9),
        pause_cmd(1),
    };
    for (const std::string &m : messages) {
        // Every cut from 1 to size-1 leaves part of one message. With the peer closed, that part
        // is dropped without effect, the complete key before it stays, and no row report is sent,
        // although the host is playing.
        for (size_t cut = 1; cut < m.size(); cut++) {
            SCOPED_TRACE("message " + hex(m) + "cut at " + std::to_string(cut));
            sync_destroy_device(d_);
            d_ = sync_create_device("sync/demo");
            ASSERT_NE(d_, nullptr);
            sync_track *t = track("t");
            Wire *w = connect();
            w->in += set_key(0, 3, 4.0f, KEY_STEP) + m.substr(0, cut);
            w->eof = true;
            Host host;
            EXPECT_EQ(sync_update(d_, 1, &kHostCb, &host), -1);
            EXPECT_EQ(w->closes, 1);
            EXPECT_EQ(keys_of(t), (std::vector<KeyRec>{ { 3, 4.0f, KEY_STEP } }));
            EXPECT_EQ(host.log, std::vector<std::string>{});
            EXPECT_EQ(w->out, "");
            // Once closed, later updates keep failing.
            EXPECT_EQ(sync_update(d_, 1, &kHostCb, &host), -1);
        }
    }
}

TEST_F(Protocol, PeerClosingBetweenMessagesEndsConnection)
{
    sync_track *t = track("t");
    Wire *w = connect();
    w->in += set_key(0, 3, 4.0f, KEY_STEP);
    w->eof = true;
    // Closing right after a complete message still ends the connection, with that message applied.
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
    EXPECT_EQ(w->closes, 1);
    EXPECT_EQ(t->num_keys, 1);
}

TEST_F(Protocol, ReconnectionDropsKeysAndRequestsTracksAgain)
{
    sync_track *t = track("t");
    Wire *w = connect();
    w->in += set_key(0, 3, 4.0f, KEY_STEP);
    w->eof = true;
    EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), -1);
    EXPECT_EQ(t->num_keys, 1) << "keys survive the loss";

    int r = -2;
    Wire *again = attach(&r);
    EXPECT_EQ(r, 0);
    // Attaching anew empties the track and requests it again after the greeting.
    EXPECT_EQ(t->num_keys, 0);
    EXPECT_EQ(hex(again->out), hex(kGreeting + get_track("t")));
}

// ---------------------------------------------------------------------------
// The loop extension

TEST_F(Protocol, TheLoopIsAnsweredOnlyToTheOfferAndKnownOnlyAfterIt)
{
    // The offer is an ordinary PAUSE whose flag is kLoopOffer, so the host sees it as a pause; the
    // device answers loop_ready once per connection.
    const std::string offer = pause_cmd(kLoopOffer);
    struct Case {
        const char *what;
        std::string commands;
        std::vector<std::string> log;  // the host's calls
        std::string sent;              // what the device sent (nothing once refused)
        bool refused;                  // the connection ends
        std::string err;               // on stderr
    } cases[] = {
        // What an editor that speaks only the protocol sends: no answer.
        { "plain pauses",
          pause_cmd(1) + pause_cmd(0) + pause_cmd(0x80),
          { "pause 1", "pause 0", "pause 128" },
          "",
          false,
          "" },
        { "the offer is a pause, answered once",
          offer + offer,
          { "pause 81", "pause 81" },
          loop_ready(),
          false,
          "" },
        { "SET_LOOP without the offer", set_loop(8, 16), {}, "", true, "unknown cmd: 81\n" },
        { "CLEAR_LOOP without the offer", clear_loop(), {}, "", true, "unknown cmd: 82\n" },
        { "a loop set and cleared",
          offer + set_loop(8, 16) + clear_loop() + set_loop(0, 0),
          { "pause 81" },
          loop_ready(),
          false,
          "" },
        { "a negative first row", offer + set_loop(-1, 16), { "pause 81" }, "", true, "" },
        { "the last row before the first", offer + set_loop(17, 16), { "pause 81" }, "", true, "" },
        { "rows at the int's ends", offer + set_loop(INT_MAX, INT_MIN), { "pause 81" }, "", true, "" },
        { "an unknown byte after the offer",
          offer + std::string(1, '\x83'),
          { "pause 81" },
          "",
          true,
          "unknown cmd: 83\n" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Wire *w = connect();
        // SET_ROW 5 follows each script, so a refused case shows that nothing after the refusal
        // reached the host. Before the offer, SET_LOOP and CLEAR_LOOP are unknown commands. After
        // it, a loop whose first row is negative or lies past its last row ends the connection
        // with nothing on stderr.
        w->in += c.commands + set_row(5);
        Host host;
        // With playing at 0, no row report mixes into out.
        host.playing = 0;
        ::testing::internal::CaptureStderr();
        const int r = sync_update(d_, 0, &kHostCb, &host);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, c.refused ? -1 : 0);
        EXPECT_EQ(connected(), !c.refused);
        EXPECT_EQ(err, c.err);
        std::vector<std::string> log = c.log;
        if (!c.refused)
            log.push_back("set_row 5");
        EXPECT_EQ(host.log, log);
        EXPECT_EQ(hex(w->out), hex(c.sent));
    }
}

TEST_F(Protocol, APlayingHostWrapsAtTheLoopsEndInTheFrameThatPassesIt)
{
    struct Step {
        std::string commands;  // arrive before the update
        int row;               // the host's row at the update
        int playing;
    };
    // The offer, then play, then a loop over rows 816 to 863.
    const std::string loop = pause_cmd(kLoopOffer) + pause_cmd(0) + set_loop(816, 863);
    struct Case {
        const char *what;
        std::vector<Step> steps;
        std::vector<std::string> moves;  // the host's set_row calls
        std::vector<int> reported;
    } cases[] = {
        { "the row after the end",
          { { loop, 862, 1 }, { "", 863, 1 }, { "", 864, 1 }, { "", 817, 1 } },
          { "set_row 816" },
          { 862, 863, 816, 817 } },
        { "a frame far past the end", { { loop, 850, 1 }, { "", 903, 1 } }, { "set_row 816" }, { 850, 816 } },
        { "already past when the loop comes", { { loop, 900, 1 } }, { "set_row 816" }, { 816 } },
        { "rows before the loop are left alone", { { loop, 100, 1 }, { "", 815, 1 } }, {}, { 100, 815 } },
        { "a paused host is left alone", { { loop, 900, 0 }, { "", 901, 0 } }, {}, {} },
        { "a cleared loop plays on", { { loop, 850, 1 }, { clear_loop(), 900, 1 } }, {}, { 850, 900 } },
        { "a new loop replaces the old", { { loop + set_loop(0, 23), 30, 1 } }, { "set_row 0" }, { 0 } },
        { "a one-row loop", { { pause_cmd(kLoopOffer) + set_loop(5, 5), 6, 1 } }, { "set_row 5" }, { 5 } },
        // The editor's seek in the same update wins; the next frame wraps.
        { "the editor's seek past the end",
          { { loop + set_row(900), 850, 1 }, { "", 900, 1 } },
          { "set_row 900", "set_row 816" },
          { 850, 816 } },
        { "no offer: the editor's loop is its own",
          { { pause_cmd(1) + pause_cmd(0), 900, 1 } },
          {},
          { 900 } },
    };
    // A playing host on a row past the loop's last row is moved to its first row in that same
    // update, and 816 is what gets reported. For example, 862 and 863 are reported as they are,
    // while 864 wraps. A paused host is neither moved nor reported. When the editor's set_row
    // arrives in the same update, that frame reports the row passed in, 850, and the wrap comes on
    // the next frame.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        Wire *w = connect();
        Host host;
        for (const Step &s : c.steps) {
            w->in += s.commands;
            host.playing = s.playing;
            ASSERT_EQ(sync_update(d_, s.row, &kHostCb, &host), 0);
        }
        std::vector<std::string> moves;
        // Only set_row calls are compared; pauses, the offer among them, are dropped here.
        for (const std::string &line : host.log)
            if (line.compare(0, 8, "set_row ") == 0)
                moves.push_back(line);
        EXPECT_EQ(moves, c.moves);
        // loop_ready is expected only when the first step's commands carried the offer byte.
        std::string expected =
            c.steps[0].commands.find((char)kLoopOffer) != std::string::npos ? loop_ready() : "";
        for (int row : c.reported)
            expected += set_row(row);
        EXPECT_EQ(hex(w->out), hex(expected));
    }
}

TEST_F(Protocol, ANewConnectionStartsWithoutTheLoopOrTheOffer)
{
    Wire *w = connect();
    w->in += pause_cmd(kLoopOffer) + pause_cmd(0) + set_loop(816, 863);
    Host host;
    ASSERT_EQ(sync_update(d_, 850, &kHostCb, &host), 0);
    w->eof = true;
    // eof ends the first connection, which had offered and set a loop.
    EXPECT_EQ(sync_update(d_, 851, &kHostCb, &host), -1);

    Wire *again = connect();
    host.log.clear();
    // Row 900 lies past the old loop yet is not wrapped, and SET_LOOP is again an unknown command
    // until offered anew.
    EXPECT_EQ(sync_update(d_, 900, &kHostCb, &host), 0);
    EXPECT_EQ(host.log, std::vector<std::string>{}) << "no loop on the new connection";
    EXPECT_EQ(hex(again->out), hex(set_row(900)));
    again->in += set_loop(816, 863);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(sync_update(d_, 901, &kHostCb, &host), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "unknown cmd: 81\n") << "not offered on this one";
}

// ---------------------------------------------------------------------------
// An editor that cannot freeze the host: split messages, stalls, floods

TEST_F(Protocol, MessagesSplitAtAnyByteAreAssembled)
{
    // The greeting's answer and one message of each kind, cut in two at every
    // byte position: the first update sees the bytes before the cut, the
    // next the rest. The outcome never depends on the cut.
    const std::string commands = set_key(0, 4, 2.5f, KEY_SMOOTH) + set_key(0, 9, -1.0f, KEY_STEP) +
                                 del_key(0, 4) + set_row(300) + pause_cmd(1) + pause_cmd(kLoopOffer) +
                                 set_loop(400, 500);
    const std::string stream = kReply + commands;
    for (size_t cut = 1; cut < stream.size(); cut++) {
        SCOPED_TRACE("cut at byte " + std::to_string(cut));
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        sync_track *t = track("t");
        Wire *w = new_wire(stream);
        // readable_end caps how far into the queue the device can read, so the first update sees
        // only the bytes before the cut. Attach still succeeds when the cut falls inside the
        // twelve-byte reply.
        w->readable_end = cut;
        Handle *h = new Handle{ w, false, false };
        handles_.push_back(h);
        ASSERT_EQ(sync_set_sockio_cb(d_, &kWireCb, h), 0);
        Host host;
        host.playing = 0;
        ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
        // The editor counts as ready only once all twelve reply bytes have arrived.
        EXPECT_EQ(sync_editor_ready(d_) != 0, cut >= kReply.size());
        // (size_t)-1 lifts the cap; three more updates are enough to apply everything that
        // remains.
        w->readable_end = (size_t)-1;
        for (int i = 0; i < 3; i++)
            ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
        EXPECT_TRUE(connected());
        // Row 4 was set and then deleted, leaving only row 9.
        EXPECT_EQ(keys_of(t), (std::vector<KeyRec>{ { 9, -1.0f, KEY_STEP } }));
        EXPECT_EQ(host.log, (std::vector<std::string>{ "set_row 300", "pause 1", "pause 81" }));
        EXPECT_EQ(d_->loop_start, 400);
        EXPECT_EQ(d_->loop_end, 500);
        EXPECT_EQ(w->unread(), 0u);
    }
}

TEST_F(Protocol, GreetingOrMessageIncompleteForSecondsIsALostConnection)
{
    struct Case {
        const char *what;
        std::string reply_and_commands;
    } cases[] = {
        { "no answer to the greeting", "" },
        { "half an answer", kReply.substr(0, 6) },
        { "six of the fourteen bytes of a SET_KEY", kReply + set_key(0, 1, 1.0f, KEY_STEP).substr(0, 6) },
        { "a SET_ROW command byte alone", kReply + std::string(1, '\x03') },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int r = -2;
        Wire *w = attach(&r, c.reply_and_commands);
        // An incomplete answer or message fails neither the attach nor the first update; only
        // staying incomplete past the device's time limit does.
        ASSERT_EQ(r, 0);
        EXPECT_EQ(sync_update(d_, 0, nullptr, nullptr), 0) << "a moment's wait is no loss";
        EXPECT_TRUE(connected());
        // Past the limit (a few seconds) the connection is given up.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int result = 0;
        while (result == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            result = sync_update(d_, 0, nullptr, nullptr);
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(w->closes, 1);
        EXPECT_FALSE(connected());
    }
}

TEST_F(Protocol, AFloodIsHandledAFrameAtATimeAndRowRunsMoveTheHostOnce)
{
    sync_track *t = track("t");
    (void)t;
    Wire *w = connect();
    Host host;
    host.playing = 0;
    // 1500 pauses (3000 bytes) are more than one update handles.
    std::string flood;
    // The flags alternate 0, 1, ...; the 1500th pause has i = 1499, which is odd, so the last host
    // call is pause 1.
    for (int i = 0; i < 1500; i++)
        flood += pause_cmd((unsigned char)(i & 1));
    w->in += flood;
    ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
    const size_t first = host.log.size();
    EXPECT_GT(first, 0u);
    EXPECT_LT(first, 1500u) << "one update handled the whole flood";
    // Further updates drain the rest; checking connected() keeps a dropped connection from looping
    // forever.
    while (host.log.size() < 1500u && connected())
        ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
    EXPECT_EQ(host.log.size(), 1500u);
    EXPECT_EQ(host.log.back(), "pause 1");

    // A run of rows moves the host once, to the last; a row after another
    // command is a new run.
    host.log.clear();
    std::string rows;
    for (int i = 1; i <= 200; i++)
        rows += set_row(i);
    // Expected result: the 200 rows collapse into one set_row 200, the pause breaks the run, and
    // row 7 starts a new one.
    w->in += rows + pause_cmd(0) + set_row(7);
    ASSERT_EQ(sync_update(d_, 0, &kHostCb, &host), 0);
    EXPECT_EQ(host.log, (std::vector<std::string>{ "set_row 200", "pause 0", "set_row 7" }));
    EXPECT_TRUE(connected());
}

// Counts the track files written, through the device's io hooks.
int g_saved_files = 0;
// The hook takes no context, so the count lives in a global. Each call counts one file and then
// hands the write to the stdio hooks.
int counting_save(const char *path, const void *data, size_t size)
{
    g_saved_files++;
    return sync_stdio_io.save(path, data, size);
}

// The keys of the track file at `path`, or one key of row -1 when it cannot be read.
std::vector<KeyRec> keys_on_disk(const char *path)
{
    sync_track t = {};
    // An unreadable file yields the marker key at row -1, which tells it apart from the empty
    // vector of a file with no keys.
    if (sync_read_track_file(&sync_stdio_io, path, &t, nullptr) != 0)
        return { { -1, 0.0f, 0 } };
    std::vector<KeyRec> keys = keys_of(&t);
    sync_clear_track(&t);
    return keys;
}

TEST_F(Protocol, SaveRequestsAreMergedAndNoneIsLost)
{
    track("a");
    track("b");
    sync_io_cb io = sync_stdio_io;
    io.save = counting_save;
    // Saves go through counting_save, so each save of the two tracks adds 2 to g_saved_files.
    sync_set_io_cb(d_, &io);
    Wire *w = connect();
    g_saved_files = 0;
    // 300 requests in a row write each file once.
    w->in += std::string(300, '\x05');
    // 300 save commands in one update merge into one save, writing each of the two files once.
    ASSERT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_saved_files, 2);
    // Another right away waits (the files were just written)...
    w->in += set_key(0, 1, 1.0f, KEY_STEP) + save_cmd() + set_key(0, 2, 2.0f, KEY_STEP);
    ASSERT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    EXPECT_EQ(g_saved_files, 2);
    EXPECT_TRUE(connected());
    // ... and is carried out when the connection ends, with the keys the
    // request saw: not the one that came after it.
    sync_destroy_device(d_);
    d_ = nullptr;
    // Destroying the device carries out the waiting save: two more files, 4 in all, holding row 1
    // but not row 2, which arrived after the request.
    EXPECT_EQ(g_saved_files, 4);
    EXPECT_EQ(keys_on_disk("sync/demo_a.track"), (std::vector<KeyRec>{ { 1, 1.0f, KEY_STEP } }));
}

TEST_F(Protocol, SaveWritesTheKeysAsTheRequestSawThem)
{
    // Each burst arrives whole in one update; the files hold what the last
    // SAVE_TRACKS of the burst saw.
    struct Case {
        const char *what;
        std::string burst;
        std::vector<KeyRec> a, b;  // on disk afterwards
    } cases[] = {
        { "SET_KEY 200, SAVE_TRACKS, SET_KEY 300",
          set_key(0, 200, 1.0f, KEY_LINEAR) + save_cmd() + set_key(0, 300, 2.0f, KEY_LINEAR),
          { { 200, 1.0f, KEY_LINEAR } },
          {} },
        { "SAVE_TRACKS, then keys in both tracks",
          save_cmd() + set_key(0, 1, 1.0f, KEY_STEP) + set_key(1, 2, 2.0f, KEY_STEP),
          {},
          {} },
        { "a key deleted after the request",
          set_key(1, 5, 3.0f, KEY_RAMP) + save_cmd() + del_key(1, 5),
          {},
          { { 5, 3.0f, KEY_RAMP } } },
        { "two requests with a key between: the second's view",
          set_key(0, 7, 1.0f, KEY_STEP) + save_cmd() + set_key(1, 8, 2.0f, KEY_SMOOTH) + save_cmd() +
              set_key(0, 9, 3.0f, KEY_STEP),
          { { 7, 1.0f, KEY_STEP } },
          { { 8, 2.0f, KEY_SMOOTH } } },
    };
    // On each fresh device, a is index 0 and b is index 1. In the last case, the second request
    // sees 7 in a and 8 in b; 9 arrives after it and never reaches the disk.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sync_destroy_device(d_);
        d_ = sync_create_device("sync/demo");
        ASSERT_NE(d_, nullptr);
        track("a");
        track("b");
        Wire *w = connect();
        w->in += c.burst;
        ASSERT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
        EXPECT_EQ(keys_on_disk("sync/demo_a.track"), c.a);
        EXPECT_EQ(keys_on_disk("sync/demo_b.track"), c.b);
        EXPECT_EQ(w->unread(), 0u);
    }
}

// A save hook that keeps what it is handed.
struct Kept {
    // Snapshots passed over by the hook. The destructor frees each with sync_free_snapshot, so
    // Kept owns them from the moment the hook runs.
    std::vector<sync_snapshot *> snapshots;
    ~Kept()
    {
        for (sync_snapshot *s : snapshots)
            sync_free_snapshot(s);
    }
};

// Keeps the snapshot past the call instead of writing it.
void keep_snapshot(void *kept, sync_snapshot *s)
{
    ((Kept *)kept)->snapshots.push_back(s);
}

TEST_F(Protocol, SaveHookTakesTheSnapshotWhichOutlivesTheDevice)
{
    track("a");
    Kept kept;
    sync_set_save_hook(d_, keep_snapshot, &kept);
    Wire *w = connect();
    w->in += set_key(0, 3, 1.5f, KEY_SMOOTH) + save_cmd() + set_key(0, 4, 2.0f, KEY_STEP);
    ASSERT_EQ(sync_update(d_, 0, nullptr, nullptr), 0);
    ASSERT_EQ(kept.snapshots.size(), 1u);
    EXPECT_FALSE(support::exists("sync/demo_a.track")) << "the device wrote the files itself";
    // The device and its keys are gone before the snapshot is written.
    sync_destroy_device(d_);
    d_ = nullptr;
    // Writing after the device is gone still gives the keys as the request saw them: row 3, not
    // row 4.
    EXPECT_EQ(sync_write_snapshot(kept.snapshots[0]), 0);
    EXPECT_EQ(keys_on_disk("sync/demo_a.track"), (std::vector<KeyRec>{ { 3, 1.5f, KEY_SMOOTH } }));
}

}  // namespace
