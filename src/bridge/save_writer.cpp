/* save_writer: the sync editor's saves, written on a thread of their own. */
#include "save_writer.h"

#include "sync.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct SaveWriter {
    std::mutex lock;              /* guards `waiting` and `stopping` */
    std::condition_variable wake; /* a snapshot waits, or the writer is to stop */
    sync_snapshot* waiting = nullptr;
    bool stopping = false;
    std::thread thread;
};

/* The writer's thread: writes each snapshot as it comes, the newest of
 * those handed over meanwhile, until asked to stop with nothing waiting. */
static void write_saves(SaveWriter* w)
{
    std::unique_lock<std::mutex> hold(w->lock);
    for (;;) {
        w->wake.wait(hold, [w] { return w->waiting || w->stopping; });
        sync_snapshot* s = w->waiting;
        if (!s)
            return;
        w->waiting = nullptr;
        hold.unlock();
        /* Each file that cannot be written is reported by the snapshot. */
        (void)sync_write_snapshot(s);
        sync_free_snapshot(s);
        hold.lock();
    }
}

SaveWriter* save_writer_start(void)
{
    SaveWriter* w = new (std::nothrow) SaveWriter;
    if (!w)
        return nullptr;
    try {
        w->thread = std::thread(write_saves, w);
    } catch (const std::system_error&) {
        delete w;
        return nullptr;
    }
    return w;
}

void save_writer_take(void* writer, sync_snapshot* s)
{
    SaveWriter* w = (SaveWriter*)writer;
    sync_snapshot* older;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        older = w->waiting;
        w->waiting = s;
    }
    w->wake.notify_one();
    sync_free_snapshot(older);
}

void save_writer_stop(SaveWriter* w)
{
    if (!w)
        return;
    {
        std::lock_guard<std::mutex> hold(w->lock);
        w->stopping = true;
    }
    w->wake.notify_one();
    w->thread.join();
    delete w;
}
