// websocket.cpp: the handshake (SHA-1 and base64 of its own, for one short
// text a connection) and the frames.
#include "websocket.h"

#include <stdint.h>
#include <string.h>

namespace {

uint32_t rotl(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// SHA-1 of `text` (RFC 3174), 20 bytes.
std::string sha1(const std::string& text)
{
    uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
    std::string m = text;
    const uint64_t bits = (uint64_t)text.size() * 8u;
    m += (char)0x80;
    while (m.size() % 64 != 56) m += '\0';
    for (int i = 7; i >= 0; i--) m += (char)((bits >> (i * 8)) & 0xFFu);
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
    std::string out;
    for (uint32_t v : h)
        for (int i = 3; i >= 0; i--) out += (char)((v >> (i * 8)) & 0xFFu);
    return out;
}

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

std::string lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    return s;
}

std::string trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

std::string websocket_accept(const std::string& key)
{
    return base64(sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

bool WebSocketLayer::receive(const char* data, size_t n, std::string* payload)
{
    if (mode_ == Mode::plain) {
        payload->append(data, n);
        return true;
    }
    in_.append(data, n);
    if (mode_ == Mode::undecided && !in_.empty()) mode_ = in_[0] == 'G' ? Mode::handshake : Mode::plain;
    if (mode_ == Mode::plain) {
        payload->append(in_);
        in_.clear();
        return true;
    }
    if (mode_ == Mode::handshake && !handshake()) return false;
    return mode_ != Mode::frames || frames(payload);
}

// Answers the upgrade request once it is whole.
bool WebSocketLayer::handshake()
{
    const size_t end = in_.find("\r\n\r\n");
    if (end == std::string::npos) {
        if (in_.size() <= max_websocket_request) return true;
        error_ = "a WebSocket upgrade request over " + std::to_string(max_websocket_request) + " bytes";
        return false;
    }
    const std::string request = in_.substr(0, end + 2);
    in_.erase(0, end + 4);
    std::string key, protocols, upgrade;
    size_t at = request.find("\r\n");
    const std::string first = request.substr(0, at);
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
        }
        at = next;
    }
    if (first.compare(0, 4, "GET ") != 0 || upgrade != "websocket" || key.empty()) {
        error_ = "not a WebSocket upgrade request";
        return false;
    }
    out_ +=
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        websocket_accept(key) + "\r\n";
    if (protocols.find("binary") != std::string::npos) out_ += "Sec-WebSocket-Protocol: binary\r\n";
    out_ += "\r\n";
    mode_ = Mode::frames;
    return true;
}

// Unwraps every whole frame received.
bool WebSocketLayer::frames(std::string* payload)
{
    while (in_.size() >= 2 && !closed_) {
        const unsigned char* p = (const unsigned char*)in_.data();
        const unsigned opcode = p[0] & 0x0Fu;
        if (!(p[1] & 0x80u)) {
            error_ = "an unmasked WebSocket frame";
            return false;
        }
        uint64_t length = p[1] & 0x7Fu;
        size_t head = 2;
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
        if (in_.size() < head + 4 + length) return true;
        const unsigned char* mask = p + head;
        std::string data(in_, head + 4, (size_t)length);
        for (size_t i = 0; i < data.size(); i++) data[i] = (char)(data[i] ^ mask[i % 4]);
        in_.erase(0, head + 4 + (size_t)length);
        switch (opcode) {
        case 0x0:  // continuation
        case 0x2:  // binary
            payload->append(data);
            break;
        case 0x8:  // close: answered, then the connection ends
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
    if (bytes->empty()) return;
    if (websocket())
        frame(0x2, *bytes);
    else
        out_ += *bytes;
    bytes->clear();
}
