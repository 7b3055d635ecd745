// demo_client: a stand-in demo for the editor's end-to-end tests. It runs
// the real sync library (device, protocol, TCP transport) as a player does,
// without a window, and prints what happens, one line each on stdout:
//
//   connected                 the editor answered the greeting
//   lost                      the connection ended
//   pause FLAG                the editor paused (1) or played (0) it
//   row ROW                   the editor moved it to ROW
//   value NAME ROW VALUE      a track's value at the current row changed
//
//   demo_client PORT NAME...  (track files go to sync/demo_*.track here)
//
// While playing, the row advances 24 a second of wall clock from where it
// was, and sync_update reports it to the editor. It retries the connection
// every 50 ms and runs until it is killed.
#include "sync.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The timeline: a row that runs while playing.
struct Timeline {
    bool playing = false;
    int base_row = 0;
    Clock::time_point since = Clock::now();

    int row() const
    {
        if (!playing)
            return base_row;
        double s = std::chrono::duration<double>(Clock::now() - since).count();
        return base_row + (int)(s * 24.0);
    }
    void hold()
    {
        base_row = row();
        since = Clock::now();
    }
};

void on_pause(void* param, int flag)
{
    auto* tl = static_cast<Timeline*>(param);
    tl->hold();
    tl->playing = flag == 0;
    std::printf("pause %d\n", flag);
    std::fflush(stdout);
}

void on_set_row(void* param, int row)
{
    auto* tl = static_cast<Timeline*>(param);
    tl->base_row = row;
    tl->since = Clock::now();
    std::printf("row %d\n", row);
    std::fflush(stdout);
}

int on_is_playing(void* param)
{
    return static_cast<Timeline*>(param)->playing;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: demo_client PORT NAME...\n");
        return 2;
    }
    const unsigned short port = (unsigned short)std::atoi(argv[1]);
    sync_device* d = sync_create_device("sync/demo");
    if (!d)
        return 1;
    std::vector<const sync_track*> tracks;
    for (int i = 2; i < argc; i++)
        tracks.push_back(sync_get_track(d, argv[i]));

    Timeline tl;
    const sync_cb cb = {on_pause, on_set_row, on_is_playing};
    bool connected = false;
    std::map<int, std::string> shown;  // the last value line of each track
    for (;;) {
        if (!connected) {
            if (sync_tcp_connect(d, "127.0.0.1", port) == 0) {
                connected = true;
                std::printf("connected\n");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (connected && sync_update(d, tl.row(), &cb, &tl) != 0) {
            connected = false;
            std::printf("lost\n");
        }
        const int row = tl.row();
        for (size_t i = 0; i < tracks.size(); i++) {
            char line[256];
            std::snprintf(line, sizeof(line), "value %s %d %.9g", argv[i + 2], row,
                          sync_get_val(tracks[i], row));
            // Only changes of the value, not of the row, are news.
            std::string value = std::string(line).substr(std::string(line).rfind(' '));
            if (shown[(int)i] != value) {
                shown[(int)i] = value;
                std::printf("%s\n", line);
            }
        }
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
