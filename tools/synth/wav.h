// wav: 16-bit PCM WAV encoding of the rendered soundtrack.
//
// wav_encode turns interleaved float samples (-1..1, clamped beyond) into
// the bytes of a canonical 44-byte-header RIFF/WAVE file, rounding to the
// nearest 16-bit value (no dither, so the bytes are a pure function of the
// samples). wav_write_file writes those bytes to a path and reports failures
// through *error. Single-threaded; the caller owns every buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Size of the header that wav_encode writes.
constexpr size_t WAV_HEADER_BYTES = 44;

// Encodes frames * channels interleaved samples as 16-bit PCM WAV bytes.
std::vector<uint8_t> wav_encode(const float* samples, long frames, int channels, int rate);
// Writes bytes to a file; 1 on success, 0 with *error set.
int wav_write_file(const char* path, const std::vector<uint8_t>& bytes, std::string* error);
