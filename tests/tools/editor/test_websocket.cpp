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
// The 101 answer carries the accept value derived from the request's key and repeats the "binary"
// protocol the request asked for.
const std::string kAnswer =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: binary\r\n\r\n";

// A frame as a browser sends it: FIN, `opcode`, masked with 37 fa 21 3d.
std::string client_frame(unsigned char opcode, const std::string& payload)
{
    // 0x80 sets FIN; the low bits hold the opcode.
    std::string f(1, (char)(0x80 | opcode));
    const size_t n = payload.size();
    if (n < 126) {
        // The top bit of the second byte marks the frame as masked; a payload under 126 bytes
        // stores its length in the low seven bits.
        f += (char)(0x80 | n);
    } else if (n < 65536) {
        // 126 means a 16-bit big-endian length follows: 300 is sent as 0x01 0x2C.
        f += (char)(0x80 | 126);
        f += (char)(n >> 8);
        f += (char)(n & 0xFF);
    } else {
        // 127 means a 64-bit big-endian length follows, as for the 70000-byte case.
        f += (char)(0x80 | 127);
        for (int i = 7; i >= 0; i--)
            f += (char)(((unsigned long long)n >> (i * 8)) & 0xFF);
    }
    const unsigned char mask[4] = {0x37, 0xfa, 0x21, 0x3d};
    f.append((const char*)mask, 4);
    // Payload byte i is XORed with mask byte i % 4.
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
    // Clears the handshake answer, so a test sees in outgoing() only what it caused itself.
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
    // Bytes that don't begin an upgrade request leave the layer in plain mode: they come out as
    // payload just as they went in.
    ASSERT_TRUE(ws.receive(greeting.data(), greeting.size(), &payload));
    EXPECT_EQ(payload, greeting);
    EXPECT_FALSE(ws.websocket());
    std::string reply = "hello, demo!";
    // send() moves the bytes into outgoing() unframed and leaves the caller's string empty.
    ws.send(&reply);
    EXPECT_TRUE(reply.empty());
    EXPECT_EQ(ws.outgoing(), "hello, demo!");
}

TEST(WebSocketLayer, UnwrapsFramesOfEveryLengthFormSplitAtEveryByte)
{
    // One message for each length form: 19 bytes fits the seven-bit field, 300 needs the 16-bit
    // one and 70000 the 64-bit one.
    const std::string lengths[] = {std::string("hello, synctracker!"), std::string(300, 'x'),
                                   std::string(70000, 'y')};
    for (const std::string& message : lengths) {
        SCOPED_TRACE(message.size());
        WebSocketLayer ws;
        // A continuation frame (opcode 0) follows, and its "!" is appended to the same payload.
        const std::string wire = kUpgrade + client_frame(0x2, message) + client_frame(0x0, "!");
        std::string payload;
        // Feeding one byte at a time makes the layer keep partial headers, length fields and masks
        // across calls.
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
    // The ping is answered with a pong (0x8A) that echoes "pi", the incoming pong gets no answer,
    // and the close (0x88) is echoed with its two status bytes.
    EXPECT_EQ(ws.outgoing(), std::string("\x8a\x02pi\x88\x02\x03\xe8", 8));
    EXPECT_TRUE(ws.closed());
}

TEST(WebSocketLayer, RefusesBadRequestsAndFrames)
{
    std::string unmasked = client_frame(0x2, "abc");
    // Clears the mask bit in the second byte, while the four mask bytes stay in the frame.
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

// Which pages may open a WebSocket: none given (a native client), loopback
// pages on any port, and the maker's own; every other one, and every near
// miss of a loopback origin, is refused.
TEST(WebSocketPolicy, AllowsNoOriginLoopbackPagesAndTheNamedOnes)
{
    WebSocketPolicy policy;
    policy.origins = {"https://demo.example:8443", "null"};
    const std::string refused_evil =
        "origin https://evil.example is not allowed (only loopback pages are; --allow-origin "
        "https://evil.example allows it)";
    struct Case {
        const char* origin;  // null: no Origin
        // "x" stands for any refusal; other texts must match exactly. The last case shows that
        // control and non-ASCII bytes are printed as \xNN escapes.
        std::string refusal;
    } cases[] = {
        {nullptr, ""},
        {"http://127.0.0.1:8000", ""},
        {"http://127.0.0.1", ""},
        {"http://localhost:5173", ""},
        {"http://LocalHost:5173", ""},
        {"http://[::1]:8000", ""},
        {"https://127.0.0.1:8443", ""},
        {"https://demo.example:8443", ""},
        {"HTTPS://Demo.Example:8443", ""},
        {"null", ""},  // allowed here only because it is named
        {"https://evil.example", refused_evil},
        {"https://demo.example:8444", "x"},
        {"https://demo.example", "x"},
        {"HTTP://127.0.0.1:8000", "x"},
        {"ws://127.0.0.1:8000", "x"},
        {"file://", "x"},
        {"http://127.0.0.2:8000", "x"},
        {"http://127.0.0.1.evil.example", "x"},
        {"http://localhost.evil.example:80", "x"},
        {"http://evil.example:80@127.0.0.1", "x"},
        {"http://127.0.0.1:8000/", "x"},
        {"http://127.0.0.1:0", "x"},
        {"http://127.0.0.1:99999", "x"},
        {"http://127.0.0.1:", "x"},
        {"http://[::1]", ""},
        {"http://[::1", "x"},
        {"http://[::1]x", "x"},
        {"", "x"},
        {"http://e\x1b]0;t\x07\xff",
         "origin http://e\\x1B]0;t\\x07\\xFF is not allowed (only loopback pages are; --allow-origin "
         "http://e\\x1B]0;t\\x07\\xFF allows it)"},
    };
    for (const Case& c : cases) {
        const std::string origin = c.origin ? c.origin : "";
        SCOPED_TRACE(c.origin ? origin : "(none)");
        // A null pointer stands for a request without an Origin header; an empty string is an
        // Origin that is present but empty.
        const std::string refusal = websocket_origin_refusal(policy, c.origin ? &origin : nullptr);
        if (c.refusal == "x")
            EXPECT_NE(refusal, "");
        else
            EXPECT_EQ(refusal, c.refusal);
    }
    WebSocketPolicy plain;
    const std::string null_origin = "null";
    // Without a named "null", a page whose origin is "null" is refused.
    EXPECT_NE(websocket_origin_refusal(plain, &null_origin), "") << "a file or sandboxed page, unless named";
}

// The Host must name the address the connection arrived at (a loopback one
// also by its names) with the port listened on: a page whose name a hostile
// DNS points at 127.0.0.1 is refused.
TEST(WebSocketPolicy, TheHostMustNameTheListenAddressAndPort)
{
    // A host without a port means port 80. A loopback listen also accepts "localhost" in any case
    // and "[::1]". An IPv4-mapped address accepts its IPv4 form. An IPv6 host must be in brackets,
    // and its hex digits match regardless of case.
    struct Case {
        std::string address;
        int port;
        const char* host;  // null: no Host
        bool allowed;
    } cases[] = {
        {"127.0.0.1", 1338, "127.0.0.1:1338", true},
        {"127.0.0.1", 1338, "localhost:1338", true},
        {"127.0.0.1", 1338, "LOCALHOST:1338", true},
        {"127.0.0.1", 1338, "[::1]:1338", true},
        {"127.0.0.1", 1338, "evil.example:1338", false},
        {"127.0.0.1", 1338, "127.0.0.1:1339", false},
        {"127.0.0.1", 1338, "127.0.0.1", false},  // port 80
        {"127.0.0.1", 1338, "127.0.0.1:1338:1338", false},
        {"127.0.0.1", 1338, ":1338", false},
        {"127.0.0.1", 1338, "127.0.0.1:+1338", false},
        {"127.0.0.1", 1338, nullptr, false},
        {"127.0.0.1", 80, "localhost", true},
        {"::1", 1338, "[::1]:1338", true},
        {"::1", 1338, "127.0.0.1:1338", true},
        {"::1", 1338, "[::1:1338", false},
        // Another address, or a listen on 0.0.0.0 / :: reached there: that
        // address only, as a number.
        {"192.168.1.5", 1338, "192.168.1.5:1338", true},
        {"192.168.1.5", 1338, "127.0.0.1:1338", false},
        {"192.168.1.5", 1338, "localhost:1338", false},
        {"192.168.1.5", 1338, "studio.local:1338", false},
        {"::ffff:192.168.1.5", 1338, "192.168.1.5:1338", true},
        {"2001:db8::5", 1338, "[2001:DB8::5]:1338", true},
        {"2001:db8::5", 1338, "2001:db8::5:1338", false},
    };
    for (const Case& c : cases) {
        const std::string host = c.host ? c.host : "";
        SCOPED_TRACE(c.address + " " + (c.host ? host : "(none)"));
        WebSocketPolicy policy;
        policy.address = c.address;
        policy.port = c.port;
        const std::string refusal = websocket_host_refusal(policy, c.host ? &host : nullptr);
        EXPECT_EQ(refusal.empty(), c.allowed) << refusal;
    }
    WebSocketPolicy policy;
    const std::string evil = "evil.example:1338";
    EXPECT_EQ(websocket_host_refusal(policy, &evil),
              "Host evil.example:1338 does not name this editor (127.0.0.1:1338)");
    EXPECT_EQ(websocket_host_refusal(policy, nullptr), "no Host in the upgrade request to 127.0.0.1:1338");
}

// A refused upgrade gets a 403 and nothing else: no 101, no payload.
TEST(WebSocketLayer, AnswersARefusedUpgradeWith403)
{
    // Has neither Host nor the blank line; each case adds its own headers and then "\r\n".
    const std::string upgrade_to =
        "GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    const std::string forbidden = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    struct Case {
        const char* what;
        std::string headers;
        std::string answer, error, origin;
    } cases[] = {
        {"another site", "Host: 127.0.0.1:1338\r\nOrigin: https://evil.example\r\n", forbidden,
         "origin https://evil.example is not allowed (only loopback pages are; --allow-origin "
         "https://evil.example allows it)",
         ""},
        {"a rebound name", "Host: evil.example:1338\r\nOrigin: http://127.0.0.1:8000\r\n", forbidden,
         "Host evil.example:1338 does not name this editor (127.0.0.1:1338)", ""},
        {"a loopback page", "Host: 127.0.0.1:1338\r\norigin:  http://127.0.0.1:8000 \r\n",
         kAnswer.substr(0, 127) + "\r\n", "", "http://127.0.0.1:8000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebSocketLayer ws;
        // A frame follows the request, to check that a refused upgrade lets none of it through as
        // payload.
        const std::string wire = upgrade_to + c.headers + "\r\n" + client_frame(0x2, "hello");
        std::string payload;
        // receive() returns false exactly when the upgrade is refused.
        EXPECT_EQ(ws.receive(wire.data(), wire.size(), &payload), c.error.empty());
        EXPECT_EQ(ws.refused(), !c.error.empty());
        EXPECT_EQ(ws.error(), c.error);
        EXPECT_EQ(ws.outgoing(), c.answer);
        EXPECT_EQ(payload, c.error.empty() ? "hello" : "");
        EXPECT_EQ(ws.origin(), c.origin);
    }
}
