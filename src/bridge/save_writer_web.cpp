/* save_writer: the browser build's body. This build has no threads, so no
 * writer starts and the sync device writes its saves itself (into the
 * page's in-memory file system), as save_writer.h says for a writer that
 * cannot be made. A snapshot handed over all the same is written at once. */
#include "save_writer.h"

#include "sync.h"

SaveWriter* save_writer_start(void)
{
    return nullptr;
}

void save_writer_take(void* writer, sync_snapshot* s)
{
    (void)writer;
    (void)sync_write_snapshot(s);
    sync_free_snapshot(s);
}

void save_writer_stop(SaveWriter* w)
{
    (void)w;
}
