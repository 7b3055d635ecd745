// websocket.cpp: the handshake (SHA-1 and base64 of its own, for one short
// text a connection) and the frames.
#include "websocket.h"

#include <stdint.h>
#include <string.h>

namespace {

// Rotates left by n bits; the calls here pass only 1, 5 and 30, so neither shift reaches 32.
uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// SHA-1 of `text` (RFC 3174), 20 bytes.
std::string sha1(const std::string& text)
{
    // The five words are RFC 3174's fixed starting state, updated after each 64-byte block and
    // read out at the end as the 20-byte digest.
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::string m = text;
    // The message length in bits goes at the very end of the padded text. It is taken from the
    // original text, before the 0x80 byte and the zeros are added.
    const uint64_t bits = (uint64_t)text.size() * 8u;
    // Padding adds one 0x80 byte, then zeros until the length is 8 short of a multiple of 64. For
    // example, a 60-byte text grows to 61 bytes, then to 120, then to 128 with the length, which
    // is two blocks.
    m += (char)0x80;
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; i--) m += (char)((bits >> (i * 8)) & 0xFFu);
    // Each 64-byte block becomes 16 big-endian words, expanded to 80. It then runs through four
    // rounds of 20 steps, each round with its own mixing function and constant.
    for (size_t block = 0; block < m.size(); block += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; i++) {
            const unsigned char* p = (const unsigned char*)m.data() + block + i * 4;
            w[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
        }
        for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            const uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    // The five state words are written out big-endian, 4 bytes each, 20 bytes in all.
    std::string out;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; i--) out += (char)((v >> (i * 8)) & 0xFFu);
    return out;
}

// Each 3 input bytes make 4 digits, and a short last group is padded with '='. For example, "Ma"
// (0x4D 0x61) gives v = 0x4D6100, whose 6-bit groups 19, 22 and 4 make "TWE", followed by "=".
std::string base64(const std::string& bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = (uint32_t)(unsigned char)bytes[i] << 16;
        if (i + 1 < bytes.size()) v |= (uint32_t)(unsigned char)bytes[i + 1] << 8;
        if (i + 2 < bytes.size()) v |= (unsigned char)bytes[i + 2];
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// Lowers ASCII letters only, so header names and hosts compare without regard to case. Other bytes
// are left as they are.
std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

// Strips spaces and tabs from both ends. A string made only of them becomes "".
std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The peer's bytes as the status line may show them: 0x20 to 0x7E as they
// are, any other byte as \xHH, and at most 200 of them.
std::string shown(const std::string& s)
{
    // The limit keeps a long or hostile header from flooding the status line. An example of the
    // escaping is "a\nb", which shows as "a\x0Ab".
    static const size_t most = 200;
    std::string out;
    for (size_t i = 0; i < s.size() && i < most; i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c <= 0x7E) {
            out += (char)c;
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (s.size() > most) out += "...";
    return out;
}

// A port as an origin or a Host writes it: 1 to 5 digits, 1 to 65535.
bool parse_port(const std::string& s, int* port)
{
    // The 5-digit cap means std::stoi cannot overflow here. Leading zeros pass, so "00080" is port
    // 80, while "0" and "70000" are refused by the range check.
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *port = std::stoi(s);
    return *port >= 1 && *port <= 65535;
}

// Splits "NAME[:PORT]" or "[V6][:PORT]" into the name (brackets kept, in
// lower case) and the port (`absent` when none is written); false when it
// is neither.
bool split_host(const std::string& text, int absent, std::string* name, int* port)
{
    // A bracketed name ends at ']', and only ':' may follow it. An unbracketed name may hold at
    // most one ':', so a bare "::1" is refused rather than split.
    size_t colon;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        colon = close + 1;
        if (colon < text.size() && text[colon] != ':') return false;
    } else {
        colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) return false;
    }
    *name = lower(text.substr(0, colon));
    *port = absent;
    if (name->empty()) return false;
    return colon >= text.size() || parse_port(text.substr(colon + 1), port);
}

bool loopback_name(const std::string& name)
{
    // Names are compared after lower(), so "LOCALHOST" matches. IPv6 loopback matches only in its
    // bracketed form, as split_host keeps it.
    return name == "127.0.0.1" || name == "localhost" || name == "[::1]";
}

// A loopback page's origin: http:// or https://, a loopback name, any port.
bool loopback_origin(const std::string& origin)
{
    std::string rest;
    if (origin.compare(0, 7, "http://") == 0)
        rest = origin.substr(7);
    else if (origin.compare(0, 8, "https://") == 0)
        rest = origin.substr(8);
    else
        return false;
    std::string name;
    int port;
    return split_host(rest, 0, &name, &port) && loopback_name(name);
}

}  // namespace

std::string websocket_origin_refusal(const WebSocketPolicy& policy, const std::string* origin)
{
    // A missing Origin is allowed, because browsers always send one with their requests. A "null"
    // Origin fails loopback_origin and the allowed list unless it is named there.
    if (!origin || loopback_origin(*origin)) return "";
    for (const std::string& allowed : policy.origins)
        if (lower(allowed) == lower(*origin)) return "";
    const std::string o = shown(*origin);
    return "origin " + o + " is not allowed (only loopback pages are; --allow-origin " + o + " allows it)";
}

std::string websocket_host_refusal(const WebSocketPolicy& policy, const std::string* host)
{
    // The Host must name this address as a number, or a loopback name for a loopback address. In
    // either case it must carry the listened port; with no port written, the port counts as 80.
    std::string address = lower(policy.address);
    // An IPv4 peer of a listen on "::" arrives at a mapped address.
    if (address.compare(0, 7, "::ffff:") == 0 && address.find('.') != std::string::npos)
        address = address.substr(7);
    const bool v6 = address.find(':') != std::string::npos;
    // IPv6 addresses are bracketed as a Host writes them; for example, "::1" gives "[::1]:1338"
    // for port 1338.
    const std::string own = v6 ? "[" + address + "]" : address;
    const std::string where = own + ":" + std::to_string(policy.port);
    if (!host) return "no Host in the upgrade request to " + where;
    std::string name;
    int port;
    const bool loopback = address.compare(0, 4, "127.") == 0 || address == "::1";
    if (split_host(*host, 80, &name, &port) && port == policy.port &&
        (name == own || (loopback && loopback_name(name))))
        return "";
    return "Host " + shown(*host) + " does not name this editor (" + where + ")";
}

std::string websocket_accept(const std::string& key)
{
    // The accept value is base64 of the SHA-1 of the client's key joined with RFC 6455's fixed
    // GUID, which the browser checks before it opens the socket.
    return base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool WebSocketLayer::receive(const char* data, size_t n, std::string* payload)
{
    // Once the connection is known to be plain, bytes skip in_ entirely.
    if (mode_ == Mode::plain) {
        payload->append(data, n);
        return true;
    }
    in_.append(data, n);
    // The first byte decides the mode, once and for good: 'G' starts an HTTP upgrade request, and
    // anything else, such as a greeting starting with 'h', is plain TCP.
    if (mode_ == Mode::undecided && !in_.empty()) mode_ = in_[0] == 'G' ? Mode::handshake : Mode::plain;
    if (mode_ == Mode::plain) {
        payload->append(in_);
        in_.clear();
        return true;
    }
    // handshake() returns true while the request is still incomplete and leaves the mode as
    // handshake, so nothing is unwrapped yet. Once it has succeeded, frames that arrived in the
    // same read are unwrapped in this same call.
    if (mode_ == Mode::handshake && !handshake()) return false;
    return mode_ != Mode::frames || frames(payload);
}

// Answers the upgrade request once it is whole.
bool WebSocketLayer::handshake()
{
    // Until the blank line arrives, bytes accumulate in in_ up to max_websocket_request. After
    // that limit the connection fails.
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (in_.size() <= max_websocket_request) return true;
        error_ = "a WebSocket upgrade request over " + std::to_string(max_websocket_request) + " bytes";
        return false;
    }
    // The request keeps the last header's CRLF so that every line, the last included, ends at a
    // "\r\n" the loop can find. Bytes after the blank line stay in in_ for frames().
    const std::string request = in_.substr(0, end + 2);
    in_.erase(0, end + 4);
    std::string key, protocols, upgrade, origin, host;
    bool has_origin = false, has_host = false;
    size_t at = request.find("\r\n");
    const std::string first = request.substr(0, at);
    // Lines without a colon are skipped. A repeated header keeps its last value.
    while (at != std::string::npos && at + 2 < request.size()) {
        const size_t next = request.find("\r\n", at + 2);
        const std::string line = request.substr(at + 2, next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string value = trim(line.substr(colon + 1));
            if (name == "sec-websocket-key") key = value;
            if (name == "sec-websocket-protocol") protocols = value;
            if (name == "upgrade") upgrade = lower(value);
            if (name == "origin") {
                origin = value;
                has_origin = true;
            }
            if (name == "host") {
                host = value;
                has_host = true;
            }
        }
        at = next;
    }
    // Only the request line's method is checked. The Upgrade value must be exactly "websocket"
    // after lowering, and a key must be present.
    if (first.compare(0, 4, "GET ") != 0 || upgrade != "websocket" || key.empty()) {
        error_ = "not a WebSocket upgrade request";
        return false;
    }
    // Origin is checked first, so a request failing both checks reports only its origin.
    error_ = websocket_origin_refusal(policy_, has_origin ? &origin : nullptr);
    if (error_.empty()) error_ = websocket_host_refusal(policy_, has_host ? &host : nullptr);
    if (!error_.empty()) {
        out_ += "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        refused_ = true;
        return false;
    }
    origin_ = has_origin ? shown(origin) : "";
    out_ +=
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept(key) + "\r\n";
    // "binary" is echoed only when the client asked for it in Sec-WebSocket-Protocol. A 101 naming
    // a protocol that was not asked for would make a browser fail the connection.
    if (protocols.find("binary") != std::string::npos) out_ += "Sec-WebSocket-Protocol: binary\r\n";
    out_ += "\r\n";
    mode_ = Mode::frames;
    return true;
}

// Unwraps every whole frame received.
bool WebSocketLayer::frames(std::string* payload)
{
    // Processing stops after a close frame, so any later bytes are left unread. A partial frame
    // returns true and waits in in_ for more bytes.
    while (in_.size() >= 2 && !closed_) {
        const unsigned char* p = (const unsigned char*)in_.data();
        const unsigned opcode = p[0] & 0x0Fu;
        if (!(p[1] & 0x80u)) {
            error_ = "an unmasked WebSocket frame";
            return false;
        }
        uint64_t length = p[1] & 0x7Fu;
        size_t head = 2;
        // A length of 126 means a 2-byte length follows, and 127 means an 8-byte one, both
        // big-endian. For example, the bytes 0xFE 0x01 0x2C give a masked 300-byte frame.
        if (length == 126) head = 4;
        if (length == 127) head = 10;
        if (in_.size() < head) return true;
        if (length >= 126) {
            length = 0;
            for (size_t i = 2; i < head; i++) length = length << 8 | p[i];
        }
        if (length > max_websocket_frame) {
            error_ = "a WebSocket frame of " + std::to_string(length) + " bytes";
            return false;
        }
        // Client frames carry a 4-byte mask after the header, and the payload is XORed with it
        // byte by byte, cycling through the four bytes.
        if (in_.size() < head + 4 + length) return true;
        const unsigned char* mask = p + head;
        std::string data(in_, head + 4, (size_t)length);
        for (size_t i = 0; i < data.size(); i++) data[i] = (char)(data[i] ^ mask[i % 4]);
        in_.erase(0, head + 4 + (size_t)length);
        // Text frames (0x1) and any other opcode fail the connection. Continuations are appended
        // like binary data, since message boundaries carry no meaning in the protocol.
        switch (opcode) {
        case 0x0:  // continuation
        case 0x2:  // binary
            payload->append(data);
            break;
        case 0x8:  // close: answered, then the connection ends
            // The close frame is answered with the first two bytes of its payload, which carry the
            // status code if one was sent.
            frame(0x8, data.substr(0, 2));
            closed_ = true;
            break;
        case 0x9:  // ping
            frame(0xA, data);
            break;
        case 0xA:  // pong
            break;
        default:
            error_ = "a WebSocket frame of opcode " + std::to_string(opcode);
            return false;
        }
    }
    return true;
}

void WebSocketLayer::frame(unsigned char opcode, const std::string& payload)
{
    out_ += (char)(0x80u | opcode);
    const size_t n = payload.size();
    // Frames sent to the demo are unmasked, with the FIN bit set. For example, a 300-byte payload
    // gets the header 0x82 0x7E 0x01 0x2C.
    if (n < 126) {
        out_ += (char)n;
    } else if (n < 65536) {
        out_ += (char)126;
        out_ += (char)(n >> 8);
        out_ += (char)(n & 0xFFu);
    } else {
        out_ += (char)127;
        for (int i = 7; i >= 0; i--) out_ += (char)(((uint64_t)n >> (i * 8)) & 0xFFu);
    }
    out_ += payload;
}

void WebSocketLayer::send(std::string* bytes)
{
    // An empty buffer sends nothing, so no empty binary message is ever framed. Before the
    // handshake is decided, websocket() is false and the bytes go out unwrapped.
    if (bytes->empty()) return;
    if (websocket())
        frame(0x2, *bytes);
    else
        out_ += *bytes;
    bytes->clear();
}
