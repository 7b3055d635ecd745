/* source_stamps: one stamp over each set of files the editing build follows.
 *
 * The three shader files of the renderer's shader folder folded into one
 * number (file_stamp of each, mixed by stamp_mix): it changes when any of
 * them changes on disk, appears or goes. The 45 track files of the bridge's
 * device are stamped one by one, so that a reload reads only the files that
 * changed. The workbench hands them to its file watches.
 *
 * Ownership: the Renderer and the SyncBridge are the caller's, read only.
 * Threads: main thread. Failures: a file that cannot be read stamps as
 * missing; nothing is reported.
 */
#ifndef QUILLMERE_SOURCE_STAMPS_H
#define QUILLMERE_SOURCE_STAMPS_H

#include "demo_params.h"

#include <stdint.h>

struct Renderer;
struct SyncBridge;

/* A combined file_stamp of the three shader files. */
uint64_t shader_files_stamp(const Renderer* r);

/* The file_stamp of each of the 45 track files, in table order; all 0
 * without a device. */
void track_file_stamps(const SyncBridge* br, uint64_t stamps[DEMO_PARAM_COUNT]);

#endif
