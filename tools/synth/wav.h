// wav: 16-bit PCM WAV encoding of the rendered soundtrack.
//
// wav_encode turns interleaved float samples (-1..1, clamped beyond) into
// the bytes of a canonical 44-byte-header RIFF/WAVE file, rounding to the
// nearest 16-bit value (no dither, so the bytes are a pure function of the
// samples). wav_write_file writes those bytes to a path. A WavWriter writes
// the same bytes to a file block by block, for output that is never held in
// memory whole; the frame count goes into the header up front. Both write
// to a temporary file beside the path and rename it over the path only when
// it is complete (sync_replace_file, sync_replace_begin), so a failed or
// interrupted render leaves the old file whole.
//
// Usage: wav_encode and wav_write_file for bytes in memory; or
// wav_writer_open, wav_writer_write per block, wav_writer_close.
//
// Ownership: the caller owns every buffer; a WavWriter owns its temporary
// file until wav_writer_close, which renames it over the path when every
// announced frame was written, and removes it otherwise.
//
// Threads: single-threaded.
//
// Failures: 0 with the reason in *error (the path and the system's words);
// a writer given more frames than its header announced refuses them.
#ifndef QUILLMERE_SYNTH_WAV_H
#define QUILLMERE_SYNTH_WAV_H

#include "sync.h"

#include <cstdint>
#include <string>
#include <vector>

// Size of the header that wav_encode writes.
constexpr size_t WAV_HEADER_BYTES = 44;

// Encodes frames * channels interleaved samples as 16-bit PCM WAV bytes.
std::vector<uint8_t> wav_encode(const float* samples, long frames, int channels, int rate);
// Writes bytes to a file; 1 on success, 0 with *error set.
int wav_write_file(const char* path, const std::vector<uint8_t>& bytes, std::string* error);

// A WAV file being written; zero-filled means not open.
struct WavWriter {
    sync_replacement* file;  // the temporary being written, or null
    bool failed;             // a write failed: the temporary is dropped
    std::string path;        // for the messages
    long frames_left;        // frames the header announced and not yet written
    int channels;            // samples per frame
};

// Creates the file and writes the header for `frames` frames; 1 on success,
// 0 with *error set.
int wav_writer_open(WavWriter* w, const char* path, long frames, int channels, int rate, std::string* error);
// Appends frames * channels interleaved samples; 1 on success, 0 with *error
// set (also when they pass the announced count).
int wav_writer_write(WavWriter* w, const float* samples, long frames, std::string* error);
// Closes the file: 1 when every announced frame was written and the file
// replaced the path, 0 with *error set and the path untouched. Safe on a
// writer that never opened.
int wav_writer_close(WavWriter* w, std::string* error);

#endif
