// printable.cpp: text from files, drivers and peers made safe for a terminal
// or a bitmap font.
#include "sync.h"

const char *sync_printable(const char *text, char *out, size_t out_size)
{
    static const char hex[] = "0123456789abcdef";
    if (out_size == 0)
        return out;
    size_t used = 0;
    for (const unsigned char *p = (const unsigned char *)(text ? text : ""); *p; ++p) {
        const unsigned char c = *p;
        if ((c >= 0x20 && c <= 0x7e) || c == '\t' || c == '\n') {
            if (used + 1 >= out_size)
                break;
            out[used++] = (char)c;
        } else {
            if (used + 4 >= out_size)
                break;
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = hex[c >> 4];
            out[used++] = hex[c & 15];
        }
    }
    out[used] = '\0';
    return out;
}
