/* source_stamps: one stamp over each set of files the editing build follows.
 *
 * The three shader files of the renderer's shader folder, and the 45 track
 * files of the bridge's device, each folded into one number (file_stamp of
 * each, mixed by stamp_mix): it changes when any of them changes on disk,
 * appears or goes. The workbench hands them to its file watches.
 *
 * Ownership: the Renderer and the SyncBridge are the caller's, read only.
 * Threads: main thread. Failures: a file that cannot be read stamps as
 * missing; nothing is reported.
 */
#ifndef QUILLMERE_SOURCE_STAMPS_H
#define QUILLMERE_SOURCE_STAMPS_H

#include <stdint.h>

struct Renderer;
struct SyncBridge;

/* A combined file_stamp of the three shader files. */
uint64_t shader_files_stamp(const Renderer* r);

/* A combined file_stamp of the 45 track files; 0 without a device. */
uint64_t track_files_stamp(const SyncBridge* br);

#endif
