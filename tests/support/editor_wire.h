// editor_wire.h: the sync editor's messages as bytes, for tests and fuzzers.
//
// Every multi-byte integer is 32-bit big-endian; a key value travels as the
// bits of its float. These build exactly what an editor sends (SET_KEY,
// DELETE_KEY, SET_ROW, PAUSE, SAVE_TRACKS, and the loop's SET_LOOP and
// CLEAR_LOOP) and what a device sends (GET_TRACK, SET_ROW, LOOP_READY), so a
// test can compare bytes with bytes.
#ifndef QUILLMERE_SUPPORT_EDITOR_WIRE_H
#define QUILLMERE_SUPPORT_EDITOR_WIRE_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace wire {

// The device's greeting and the editor's reply.
const std::string kGreeting = "hello, synctracker!";
const std::string kReply = "hello, demo!";

inline std::string be32(uint32_t v)
{
    std::string s(4, '\0');
    s[0] = (char)(v >> 24);
    s[1] = (char)(v >> 16);
    s[2] = (char)(v >> 8);
    s[3] = (char)v;
    return s;
}

inline uint32_t get_be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline uint32_t float_bits(float f)
{
    uint32_t u;
    memcpy(&u, &f, 4);
    return u;
}

// SET_KEY with the value given as its bits.
inline std::string set_key_bits(uint32_t track, int row, uint32_t bits, unsigned char type)
{
    return std::string(1, '\0') + be32(track) + be32((uint32_t)row) + be32(bits) + std::string(1, (char)type);
}

inline std::string set_key(uint32_t track, int row, float value, unsigned char type)
{
    return set_key_bits(track, row, float_bits(value), type);
}

inline std::string del_key(uint32_t track, int row)
{
    return std::string(1, '\1') + be32(track) + be32((uint32_t)row);
}

inline std::string get_track(const std::string &name)
{
    return std::string(1, '\2') + be32((uint32_t)name.size()) + name;
}

inline std::string set_row(int row)
{
    return std::string(1, '\3') + be32((uint32_t)row);
}

inline std::string pause(unsigned char flag)
{
    return std::string(1, '\4') + std::string(1, (char)flag);
}

inline std::string save_tracks()
{
    return std::string(1, '\5');
}

// The loop extension: the editor's offer (a PAUSE), the device's answer,
// and the loop's two commands.
const unsigned char kLoopOffer = 0x51;

inline std::string loop_ready()
{
    return std::string(1, '\x80');
}

inline std::string set_loop(int start, int end)
{
    return std::string(1, '\x81') + be32((uint32_t)start) + be32((uint32_t)end);
}

inline std::string clear_loop()
{
    return std::string(1, '\x82');
}

// Bytes as "hh hh ...", so that a failed comparison shows them.
inline std::string hex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof(buf), "%02x ", c);
        out += buf;
    }
    return out;
}

}  // namespace wire

#endif
