/* note: the player's normal messages, what it did rather than what went
 * wrong ("OpenGL: ...", "Shaders reloaded.", "Audio loaded: ..."). Failures
 * are not notes: they stay on stderr, said once where they are found.
 *
 * On the desktop a note goes to stderr with the failures, one line each, as
 * the README shows them (note.cpp). In the browser it goes to stdout, which
 * the page logs at info level and keeps off the release's picture, while
 * stderr is the page's error level (note_web.cpp).
 *
 * Threads: any; the text is printed whole, as one formatted write.
 * Failures: none reported: a note that cannot be written has nowhere else
 * to go.
 */
#ifndef QUILLMERE_NOTE_H
#define QUILLMERE_NOTE_H

#if defined(__GNUC__)
#define QUILLMERE_NOTE_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define QUILLMERE_NOTE_FORMAT
#endif

/* Prints `format` (printf's), whose lines end with "\n", as a note. */
void note(const char* format, ...) QUILLMERE_NOTE_FORMAT;

#endif
