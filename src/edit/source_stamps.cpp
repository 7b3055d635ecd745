/* source_stamps: one stamp over each set of files the editing build follows. */
#include "source_stamps.h"

#include "demo_params.h"
#include "file_stamp.h"
#include "file_watch.h"
#include "renderer.h"
#include "sync.h"
#include "sync_bridge.h"

uint64_t shader_files_stamp(const Renderer* r)
{
    char paths[3][kShaderPathSize];
    renderer_shader_paths(r, paths[0], paths[1], paths[2]);
    uint64_t stamp = 0;
    // Starts from 0 and folds in each file's stamp in path order, so the result depends on all
    // three files.
    for (const char* path : paths)
        stamp = stamp_mix(stamp, file_stamp(path));
    return stamp;
}

void track_file_stamps(const SyncBridge* br, uint64_t stamps[DEMO_PARAM_COUNT])
{
    // Without a bridge or a device every entry is 0. Otherwise entry i stamps parameter i's track
    // file, named from the device base and its track name.
    for (int i = 0; i < DEMO_PARAM_COUNT; ++i)
        stamps[i] = br && br->device ? file_stamp(sync_track_path(sync_device_base(br->device),
                                                                  g_demo_param_desc[i].track_name))
                                     : 0;
}
