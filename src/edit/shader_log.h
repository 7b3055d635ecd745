/* shader_log: a driver's compile log rewritten so that editors can jump to it.
 *
 * Each OpenGL driver words its info log its own way and names the shader text
 * by its index, not by its file:
 *   Mesa            0:194(2): error: syntax error, unexpected ...
 *   NVIDIA          0(194) : error C1008: undefined variable "x"
 *   AMD and Intel   ERROR: 0:194: 'x' : undeclared identifier
 * shader_log_rewrite turns every such line into the compilers' common form,
 * FILE:LINE:COL: (FILE:LINE: where the driver gives no column), followed by
 * the message as the driver wrote it ("error: ...", "warning: ...", the
 * ERROR:/WARNING: words in lower case):
 *   shaders/post.frag:194:2: error: syntax error, unexpected ...
 * Lines without a location (a link log's, a summary) pass unchanged; empty
 * lines are dropped. A run of continuation lines (the same location, the
 * message indented: Mesa's list of overload candidates) longer than
 * kShaderLogRunKept + 1 keeps its first kShaderLogRunKept lines and ends with
 * "... and N more lines".
 *
 * Ownership: pure functions over the caller's buffers. Threads: any.
 * Failures: none; the output is cut at a line boundary when it does not fit.
 */
#ifndef QUILLMERE_SHADER_LOG_H
#define QUILLMERE_SHADER_LOG_H

#include <stddef.h>

/* Continuation lines kept from a long run (the rest is counted). */
enum { kShaderLogRunKept = 2 };

/* Rewrites `log` (NUL-terminated; null is empty) for the shader text read
 * from `file` into `out` (out_size bytes, NUL-terminated, every line ending
 * in '\n'); whole lines only. Returns the bytes written, the NUL excluded. */
size_t shader_log_rewrite(const char* file, const char* log, char* out, size_t out_size);

#endif
