// wav: 16-bit PCM WAV encoding and file output.
#include "wav.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// Stores the low 16 bits of v, low byte first, since RIFF is little-endian: 0x1234 becomes 0x34
// then 0x12.
void put_u16(std::vector<uint8_t>* b, uint32_t v)
{
    b->push_back(static_cast<uint8_t>(v & 0xFF));
    b->push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void put_u32(std::vector<uint8_t>* b, uint32_t v)
{
    // The low half goes first, so the four bytes come out little-endian.
    put_u16(b, v & 0xFFFF);
    put_u16(b, v >> 16);
}

void put_tag(std::vector<uint8_t>* b, const char* tag)
{
    // Copies exactly four characters and no terminator.
    b->insert(b->end(), tag, tag + 4);
}

// The 44 bytes before the samples.
void put_header(std::vector<uint8_t>* b, long frames, int channels, int rate)
{
    const uint32_t data_bytes = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels) * 2u;
    put_tag(b, "RIFF");
    // The RIFF size counts every byte after its own 8: "WAVE" (4), the fmt chunk (8 + 16) and the
    // data chunk's header (8) make the 36, plus the samples.
    put_u32(b, 36u + data_bytes);
    put_tag(b, "WAVE");
    put_tag(b, "fmt ");
    put_u32(b, 16);  // fmt chunk size
    put_u16(b, 1);   // PCM
    put_u16(b, static_cast<uint32_t>(channels));
    put_u32(b, static_cast<uint32_t>(rate));
    put_u32(b, static_cast<uint32_t>(rate) * static_cast<uint32_t>(channels) * 2u);  // bytes per second
    put_u16(b, static_cast<uint32_t>(channels) * 2u);                                // bytes per frame
    put_u16(b, 16);                                                                  // bits per sample
    put_tag(b, "data");
    put_u32(b, data_bytes);
}

// Samples rounded to 16 bits, little-endian.
void put_samples(std::vector<uint8_t>* b, const float* samples, long count)
{
    for (long i = 0; i < count; ++i) {
        double v = samples[i];
        // NaN fails every comparison, so it lands on -1.0 here.
        if (!(v > -1.0)) v = -1.0;  // also catches NaN
        if (v > 1.0) v = 1.0;
        // Scaling by 32767 keeps the ends symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.5
        // gives 16384, since lround rounds halves away from zero.
        long q = std::lround(v * 32767.0);
        // Going through int16_t yields the two's-complement bit pattern, so -1 is written as
        // 0xFFFF.
        put_u16(b, static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(q))));
    }
}

int write_bytes(WavWriter* w, const std::vector<uint8_t>& bytes, std::string* error)
{
    const int e = sync_replace_write(w->file, bytes.data(), bytes.size());
    if (e == 0) return 1;
    // Marking the writer failed makes wav_writer_close remove the temporary, not commit it.
    w->failed = true;
    *error = "cannot write " + w->path + ": " + std::strerror(e);
    return 0;
}

}  // namespace

std::vector<uint8_t> wav_encode(const float* samples, long frames, int channels, int rate)
{
    std::vector<uint8_t> b;
    // Reserving the exact final size means the vector never reallocates while filling.
    b.reserve(WAV_HEADER_BYTES + static_cast<size_t>(frames) * static_cast<size_t>(channels) * 2u);
    put_header(&b, frames, channels, rate);
    put_samples(&b, samples, frames * channels);
    return b;
}

int wav_write_file(const char* path, const std::vector<uint8_t>& bytes, std::string* error)
{
    WavWriter w{};
    const int e = sync_replace_begin(path, &w.file);
    if (e != 0) {
        *error = std::string("cannot create ") + path + ": " + std::strerror(e);
        return 0;
    }
    w.path = path;
    const int written = write_bytes(&w, bytes, error);
    // Close runs first and always, so the temporary is removed even after a failed write;
    // frames_left is 0 here, so close commits unless the write failed.
    return wav_writer_close(&w, error) && written;
}

int wav_writer_open(WavWriter* w, const char* path, long frames, int channels, int rate, std::string* error)
{
    *w = WavWriter{};
    const int e = sync_replace_begin(path, &w->file);
    if (e != 0) {
        *error = std::string("cannot create ") + path + ": " + std::strerror(e);
        return 0;
    }
    w->path = path;
    w->frames_left = frames;
    w->channels = channels;
    std::vector<uint8_t> header;
    put_header(&header, frames, channels, rate);
    return write_bytes(w, header, error);
}

int wav_writer_write(WavWriter* w, const float* samples, long frames, std::string* error)
{
    // Refused before anything is written or counted, so the file still matches its header.
    if (frames > w->frames_left) {
        *error = "cannot write " + w->path + ": more frames than its header announces";
        return 0;
    }
    w->frames_left -= frames;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(frames) * static_cast<size_t>(w->channels) * 2u);
    put_samples(&bytes, samples, frames * w->channels);
    return write_bytes(w, bytes, error);
}

int wav_writer_close(WavWriter* w, std::string* error)
{
    if (!w->file) return 1;
    sync_replacement* file = w->file;
    // Clearing the pointer first makes a second close a no-op.
    w->file = nullptr;
    if (w->failed || w->frames_left != 0) {
        sync_replace_abort(file);
        // After a failed write, *error already holds that write's message, so only a short count
        // sets one here.
        if (!w->failed) *error = "cannot write " + w->path + ": fewer frames than its header announces";
        return 0;
    }
    const int e = sync_replace_commit(file);
    if (e != 0) {
        *error = "cannot write " + w->path + ": " + std::strerror(e);
        return 0;
    }
    return 1;
}
