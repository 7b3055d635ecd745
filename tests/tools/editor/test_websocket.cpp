// The editor's WebSocket framing layer: the handshake's answer (the RFC's
// own sample), plain TCP passing unchanged, masked frames of every length
// form split at every byte, pings, close, and the refusals.
#include "websocket.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: 127.0.0.1:1338\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: binary\r\n"
    "Sec-WebSocket-Version: 13\r\n\r\n";
const std::string kAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: binary\r\n\r\n";

// A frame as a browser sends it: FIN, `opcode`, masked with 37 fa 21 3d.
std::string client_frame(unsigned char opcode, const std::string& payload)
{
    std::string f(1, (char)(0x80 | opcode));
    const size_t n = payload.size();
    if (n < 126) {
        f += (char)(0x80 | n);
    } else if (n < 65536) {
        f += (char)(0x80 | 126);
        f += (char)(n >> 8);
        f += (char)(n & 0xFF);
    } else {
        f += (char)(0x80 | 127);
        for (int i = 7; i >= 0; i--)
            f += (char)(((unsigned long long)n >> (i * 8)) & 0xFF);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    f.append((const char*)mask, 4);
    for (size_t i = 0; i < n; i++)
        f += (char)(payload[i] ^ mask[i % 4]);
    return f;
}

// A layer past the handshake, its answer taken.
WebSocketLayer upgraded()
{
    WebSocketLayer ws;
    std::string payload;
    EXPECT_TRUE(ws.receive(kUpgrade.data(), kUpgrade.size(), &payload));
    EXPECT_EQ(ws.outgoing(), kAnswer);
    ws.outgoing().clear();
    return ws;
}

}  // namespace

TEST(WebSocketAccept, AnswersTheRfcSampleKey)
{
    EXPECT_EQ(websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WebSocketLayer, PlainTcpPassesUnchangedBothWays)
{
    WebSocketLayer ws;
    std::string payload;
    const std::string greeting = "hello, synctracker!";
    ASSERT_TRUE(ws.receive(greeting.data(), greeting.size(), &payload));
    EXPECT_EQ(payload, greeting);
    EXPECT_FALSE(ws.websocket());
    std::string reply = "hello, demo!";
    ws.send(&reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(ws.outgoing(), "hello, demo!");
}

TEST(WebSocketLayer, UnwrapsFramesOfEveryLengthFormSplitAtEveryByte)
{
    const std::string lengths[] = {std::string("hello, synctracker!"), std::string(300, 'x'),
                                   std::string(70000, 'y')};
    for (const std::string& message : lengths) {
        SCOPED_TRACE(message.size());
        WebSocketLayer ws;
        const std::string wire = kUpgrade + client_frame(0x2, message) + client_frame(0x0, "!");
        std::string payload;
        for (char c : wire)
            ASSERT_TRUE(ws.receive(&c, 1, &payload)) << ws.error();
        EXPECT_TRUE(ws.websocket());
        EXPECT_EQ(ws.outgoing(), kAnswer);
        EXPECT_EQ(payload, message + "!");
    }
}

TEST(WebSocketLayer, WrapsTheEditorsBytesInBinaryMessages)
{
    struct Case {
        size_t size;
        std::string head;
    } cases[] = {
        {12, std::string("\x82\x0c", 2)},
        {300, std::string("\x82\x7e\x01\x2c", 4)},
        {70000, std::string("\x82\x7f\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        WebSocketLayer ws = upgraded();
        std::string bytes(c.size, 'k');
        ws.send(&bytes);
        EXPECT_EQ(ws.outgoing(), c.head + std::string(c.size, 'k'));
    }
}

TEST(WebSocketLayer, AnswersPingsAndEndsOnClose)
{
    WebSocketLayer ws = upgraded();
    std::string payload;
    const std::string wire =
        client_frame(0x9, "pi") + client_frame(0xA, "po") + client_frame(0x8, "\x03\xe8");
    ASSERT_TRUE(ws.receive(wire.data(), wire.size(), &payload));
    EXPECT_EQ(payload, "");
    EXPECT_EQ(ws.outgoing(), std::string("\x8a\x02pi\x88\x02\x03\xe8", 8));
    EXPECT_TRUE(ws.closed());
}

TEST(WebSocketLayer, RefusesBadRequestsAndFrames)
{
    std::string unmasked = client_frame(0x2, "abc");
    unmasked[1] = (char)(unmasked[1] & 0x7F);
    struct Case {
        const char* what;
        std::string wire;
        std::string error;
    } cases[] = {
        {"no key", "GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "not a WebSocket upgrade request"},
        {"no upgrade", "GET / HTTP/1.1\r\nSec-WebSocket-Key: abc\r\n\r\n", "not a WebSocket upgrade request"},
        {"endless request", "GET /" + std::string(max_websocket_request, 'a'),
         "a WebSocket upgrade request over 8192 bytes"},
        {"unmasked frame", kUpgrade + unmasked, "an unmasked WebSocket frame"},
        {"text frame", kUpgrade + client_frame(0x1, "abc"), "a WebSocket frame of opcode 1"},
        {"huge frame", kUpgrade + std::string("\x82\xff\x00\x00\x00\x00\x00\x10\x00\x01", 10),
         "a WebSocket frame of 1048577 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketLayer ws;
        std::string payload;
        EXPECT_FALSE(ws.receive(c.wire.data(), c.wire.size(), &payload));
        EXPECT_EQ(ws.error(), c.error);
        EXPECT_EQ(payload, "");
    }
}
