// track_bytes.h: track files byte by byte, written without the library, so
// that tests can make any file, damaged ones included.
//
// Layout: little-endian int32 count, then per key int32 row, float32 value
// bits and one type byte.
#ifndef QUILLMERE_SUPPORT_TRACK_BYTES_H
#define QUILLMERE_SUPPORT_TRACK_BYTES_H

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace support {

// One key as a test writes it; any type byte is allowed.
struct RawKey {
    int32_t row;
    float value;
    int type;
};

// Appends `v` little-endian.
inline void put_le32(std::string *b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b->push_back((char)(v >> (8 * i)));
}

// Appends one 9-byte key.
inline void put_key(std::string *b, int32_t row, float value, int type)
{
    uint32_t bits;
    memcpy(&bits, &value, 4);
    put_le32(b, (uint32_t)row);
    put_le32(b, bits);
    b->push_back((char)type);
}

// A whole file: the count of `keys`, then the keys.
inline std::string track_bytes(const std::vector<RawKey> &keys)
{
    std::string b;
    put_le32(&b, (uint32_t)keys.size());
    for (const RawKey &k : keys)
        put_key(&b, k.row, k.value, k.type);
    return b;
}

}  // namespace support

#endif
