// SHA-256 (src/sha256): the standard's test vectors, fed whole and in pieces
// that cross the 64-byte blocks and the padding's boundaries.
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

std::string digest(const std::string& bytes, size_t piece)
{
    Sha256 s;
    sha256_init(&s);
    for (size_t at = 0; at < bytes.size(); at += piece)
        sha256_update(&s, bytes.data() + at, std::min(piece, bytes.size() - at));
    char hex[65];
    sha256_hex(&s, hex);
    return hex;
}

TEST(Sha256, KnownDigestsWholeAndInPieces)
{
    const struct {
        std::string bytes;
        const char* hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits after the padding's first byte
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        for (size_t piece : {size_t(1), size_t(63), size_t(64), size_t(1) << 20}) {
            SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes in pieces of " + std::to_string(piece));
            EXPECT_EQ(digest(c.bytes, piece), c.hex);
        }
    }
}

}  // namespace
