// demo_link.cpp: see demo_link.h.
#include "demo_link.h"

#include "track_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

const char greeting[] = "hello, synctracker!";  // 19 bytes on the wire
const char reply[] = "hello, demo!";            // 12 bytes on the wire
// The length without the terminating NUL; the handshake compares and consumes exactly this many
// bytes.
const size_t greeting_len = sizeof(greeting) - 1;

// Of these, handle() accepts only SET_ROW and GET_TRACK from the demo. The rest are only sent.
enum { SET_KEY = 0, DELETE_KEY = 1, GET_TRACK = 2, SET_ROW = 3, PAUSE = 4, SAVE_TRACKS = 5 };
// The loop extension (demo_link.h).
enum { LOOP_READY = 0x80, SET_LOOP = 0x81, CLEAR_LOOP = 0x82 };

// Reads four bytes as a big-endian unsigned value: 00 00 01 02 gives 258.
uint32_t get_be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | uint32_t(u[3]);
}

void put_be32(std::string* s, uint32_t v)
{
    s->push_back((char)(v >> 24));
    s->push_back((char)(v >> 16));
    s->push_back((char)(v >> 8));
    s->push_back((char)v);
}

}  // namespace

bool DemoLink::take_greeted()
{
    // Reports the greeting once: it is true only on the first call after the greeting arrived.
    bool g = just_greeted_;
    just_greeted_ = false;
    return g;
}

std::vector<std::string> DemoLink::take_refusals()
{
    std::vector<std::string> lines;
    // The swap hands the lines over and leaves refusals_ empty, so each line is returned once.
    lines.swap(refusals_);
    return lines;
}

std::vector<int> DemoLink::served_tracks() const
{
    std::vector<int> served;
    // These are model indices in ascending order, for the tracks a GET_TRACK mapped to a demo
    // index.
    for (size_t t = 0; t < model_to_demo_.size(); t++)
        if (model_to_demo_[t] >= 0) served.push_back((int)t);
    return served;
}

std::string DemoLink::last_key_sent() const
{
    char buf[160];
    switch (last_cmd_) {
    case SET_KEY:
        std::snprintf(buf, sizeof(buf), "SET_KEY for its track %d, row %d, value %.9g", last_track_, last_row_,
                      (double)last_value_);
        return buf;
    case DELETE_KEY:
        std::snprintf(buf, sizeof(buf), "DELETE_KEY for its track %d, row %d", last_track_, last_row_);
        return buf;
    default:
        return "";
    }
}

bool DemoLink::receive(const void* data, size_t len, EditorModel* model)
{
    // Once error_ is set, every later call refuses the data and returns false.
    if (!error_.empty()) return false;
    // A message may arrive in pieces across calls, so the bytes are gathered here first.
    pending_.append(static_cast<const char*>(data), len);
    size_t done = 0;
    while (done < pending_.size()) {
        size_t took = 0;
        if (!handle(pending_.data() + done, pending_.size() - done, model, &took)) {
            pending_.clear();
            return false;
        }
        if (took == 0) break;  // the rest of a message is still on its way
        done += took;
    }
    // Whole messages are erased in one step after the loop. For 7 bytes holding a SET_ROW (5
    // bytes) and 2 bytes of the next message, 5 are erased and 2 wait for the next call.
    pending_.erase(0, done);
    return true;
}

// Handles the message at the front of the `size` bytes at `p`: `used` gets
// its length, or 0 when it is not complete yet. False when it breaks the
// protocol.
bool DemoLink::handle(const char* p, size_t size, EditorModel* model, size_t* used)
{
    *used = 0;
    if (!greeted_) {
        // Checked byte by byte, so a stranger is turned away at its first
        // wrong byte instead of after 19.
        size_t n = size < greeting_len ? size : greeting_len;
        // Only the bytes that have arrived are compared.
        if (std::memcmp(p, greeting, n) != 0) {
            error_ = "wrong greeting";
            return false;
        }
        // A correct but incomplete greeting leaves `used` at 0, so receive waits for more bytes.
        if (size < greeting_len) return true;
        greeted_ = just_greeted_ = true;
        out_.append(reply, sizeof(reply) - 1);
        messages_++;
        *used = greeting_len;
        return true;
    }
    unsigned char cmd = (unsigned char)p[0];
    if (cmd == SET_ROW) {
        if (size < 5) return true;
        // Reports sent before the demo took a pause are late: the editor
        // has put it back at the cursor's row.
        if (!paused_) model->follow_row((int)(int32_t)get_be32(p + 1));
        rows_since_play_++;
        messages_++;
        *used = 5;
        return true;
    }
    if (cmd == GET_TRACK) {
        if (size < 5) return true;
        uint32_t n = get_be32(p + 1);
        // The length is checked before waiting for the name, so a huge length cannot make the link
        // gather bytes without end.
        if (n == 0 || n > max_track_name) {
            error_ = "bad GET_TRACK (name length " + std::to_string(n) + ")";
            return false;
        }
        if (size < 5 + (size_t)n) return true;
        std::string name(p + 5, n);
        if (name.find('\0') != std::string::npos) {
            error_ = "bad GET_TRACK (a NUL byte in the name)";
            return false;
        }
        // demo_tracks_ also counts refused names, since get_track increments it before any check.
        if (demo_tracks_ == max_demo_tracks) {
            error_ = "more than " + std::to_string(max_demo_tracks) + " GET_TRACKs";
            return false;
        }
        get_track(name, model);
        messages_++;
        *used = 5 + n;
        return true;
    }
    // LOOP_READY is accepted only after start() has made the offer, and only once. Any other case
    // falls through to "unknown command".
    if (cmd == LOOP_READY && offered_ && !demo_loops_) {
        demo_loops_ = true;
        messages_++;
        *used = 1;
        send_loop();
        return true;
    }
    char hex[8];
    std::snprintf(hex, sizeof(hex), "0x%02x", cmd);
    error_ = std::string("unknown command ") + hex;
    return false;
}

// Serves the demo's next track, or refuses it; see the top of demo_link.h.
void DemoLink::get_track(const std::string& name, EditorModel* model)
{
    // Demo indices follow the order of the GET_TRACKs, refused ones included: the third request is
    // index 2 even when the second was refused.
    int index = demo_tracks_++;
    std::string why = track_name_refusal(name);
    int t = -1;
    if (why.empty()) {
        t = model->add_track(name);
        if (t < 0) why = "the editor holds at most " + std::to_string(max_editor_tracks) + " tracks";
    }
    if (!why.empty()) {
        const std::string shown = "'" + shown_track_name(name) + "'";
        last_refusal_ = shown + ": " + why;
        // last_refusal_ is always updated, but only the first max_logged_refusals refusals get a
        // line each, then one closing line, then nothing more.
        if (refused_ < max_logged_refusals) {
            refusals_.push_back("Track " + shown + " refused: " + why + ".");
            refused_names_.push_back(name);
        } else if (refused_ == max_logged_refusals) {
            refusals_.push_back("More tracks refused; only the first " + std::to_string(max_logged_refusals) +
                                " are listed.");
        }
        refused_++;
        return;
    }
    if ((int)model_to_demo_.size() <= t) model_to_demo_.resize((size_t)t + 1, -1);
    // When a model track is asked for twice, the first demo index stays mapped, so send_changes
    // reaches only that one.
    if (model_to_demo_[(size_t)t] < 0) model_to_demo_[(size_t)t] = index;
    // The track's current keys are sent at once, so the demo starts from the editor's values.
    for (const track_key& k : model->track(t).keys) send_key(index, k.row, &k);
}

void DemoLink::send_key(int demo_index, int row, const track_key* k)
{
    keys_queued_++;
    last_cmd_ = k ? SET_KEY : DELETE_KEY;
    last_track_ = demo_index;
    last_row_ = row;
    last_value_ = k ? k->value : 0.0f;
    if (k) {
        out_.push_back((char)SET_KEY);
        put_be32(&out_, (uint32_t)demo_index);
        put_be32(&out_, (uint32_t)row);
        uint32_t bits;
        // The float's bits are copied as they are and then sent big-endian.
        std::memcpy(&bits, &k->value, sizeof(bits));
        put_be32(&out_, bits);
        out_.push_back((char)k->type);
    } else {
        out_.push_back((char)DELETE_KEY);
        put_be32(&out_, (uint32_t)demo_index);
        put_be32(&out_, (uint32_t)row);
    }
}

void DemoLink::send_changes(const EditorModel& model, const std::vector<CellChange>& changes)
{
    if (!greeted_) return;
    for (const CellChange& c : changes) {
        if (c.track < 0 || c.track >= (int)model_to_demo_.size() || model_to_demo_[(size_t)c.track] < 0) continue;
        send_key(model_to_demo_[(size_t)c.track], c.row, model.key_at(c.track, c.row));
    }
}

void DemoLink::send_row(int row)
{
    if (!greeted_) return;
    out_.push_back((char)SET_ROW);
    put_be32(&out_, (uint32_t)row);
}

void DemoLink::send_pause(bool pause)
{
    // paused_ is kept even before the greeting, while playing_ and the message wait for it.
    paused_ = pause;
    if (!greeted_) return;
    playing_ = !pause;
    rows_since_play_ = 0;
    out_.push_back((char)PAUSE);
    out_.push_back(pause ? 1 : 0);
}

void DemoLink::pause_at(int row)
{
    send_pause(true);
    send_row(row);
}

void DemoLink::send_save()
{
    if (!greeted_) return;
    out_.push_back((char)SAVE_TRACKS);
}

void DemoLink::start(bool playing, int row)
{
    if (!greeted_) return;
    offered_ = true;
    out_.push_back((char)PAUSE);
    // This PAUSE carries loop_offer, and offered_ lets a LOOP_READY reply be accepted.
    out_.push_back((char)loop_offer);
    paused_ = true;
    playing_ = false;
    rows_since_play_ = 0;
    send_row(row);
    if (playing) send_pause(false);
}

void DemoLink::set_loop(int start, int end)
{
    // What a demo would refuse is no loop.
    const bool none = start < 0 || end < start;
    // A cleared loop is stored as start 0 and end -1.
    loop_start_ = none ? 0 : start;
    loop_end_ = none ? -1 : end;
    send_loop();
}

// Sends the loop wanted when the demo takes it and holds another.
void DemoLink::send_loop()
{
    // Nothing is sent when the demo has not taken the extension or already holds the wanted loop.
    // Two cleared loops count as equal whatever their starts.
    if (!demo_loops_ || (loop_end_ == loop_sent_end_ && (loop_end_ < 0 || loop_start_ == loop_sent_start_)))
        return;
    if (loop_end_ < 0) {
        out_.push_back((char)CLEAR_LOOP);
    } else {
        out_.push_back((char)SET_LOOP);
        put_be32(&out_, (uint32_t)loop_start_);
        put_be32(&out_, (uint32_t)loop_end_);
    }
    loop_sent_start_ = loop_start_;
    loop_sent_end_ = loop_end_;
}
