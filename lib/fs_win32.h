// fs_win32.h: what the Windows bodies share (internal to the library, and
// for the player's Windows process layer, src/platform/process_win32.cpp).
//
// The Windows calls take UTF-16 and answer Windows error codes; the layers
// above them speak UTF-8 and errno values. fs_wide turns a UTF-8 path or
// argument into UTF-16 (text that is no UTF-8 is taken in the ANSI code
// page, as the C runtime's fopen does), fs_path_wide a path, in the long
// form when it is deeper than MAX_PATH; fs_errno_of gives a Windows error's
// nearest errno value.
//
// Ownership: fs_wide's and fs_path_wide's answers are malloc'd; the caller frees it.
// Threads: any. Failures: fs_wide answers null when the text cannot be
// converted; fs_errno_of answers EIO for an error it has no value for.
#ifndef QUILLMERE_FS_WIN32_H
#define QUILLMERE_FS_WIN32_H

#include <windows.h>

// The nearest errno value of a Windows error.
int fs_errno_of(DWORD e);

// `text` in UTF-16, malloc'd; null when it cannot be converted.
wchar_t *fs_wide(const char *text);

// A path in UTF-16, as fs_wide, and in the long form ("\\?\C:\...") when
// its full form passes MAX_PATH, so that a deep path works as on POSIX;
// malloc'd, null when it cannot be converted.
wchar_t *fs_path_wide(const char *path);

#endif
