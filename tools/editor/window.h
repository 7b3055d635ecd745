// window.h: the editor's window, a GLFW window with Dear ImGui on OpenGL 3.3.
//
// window_open() makes the window and ImGui's context with its GLFW and
// OpenGL 3 back ends; window_wait() sleeps until an event comes or a time
// passes, and says whether the picture may have changed (a key, the mouse,
// a resize, an expose), so that the program draws only then;
// window_begin_frame() starts an ImGui frame and window_end_frame() draws
// it. ImGui keeps no settings file.
//
// Ownership: one window per process, owned here until window_close().
// Threads: the main thread only. Failures: window_open() returns false and
// leaves the reason in `err` ("glfwInit failed.").
#ifndef QUILLMERE_EDITOR_WINDOW_H
#define QUILLMERE_EDITOR_WINDOW_H

#include "keys.h"

#include <string>
#include <vector>

// Opens the window; false with `err` set.
bool window_open(const char* title, int width, int height, std::string* err);
// True once the user asked to close the window.
bool window_should_close();
// Takes back a close request (there are unsaved changes).
void window_keep_open();
// Sets the window's title (only when it changed).
void window_set_title(const std::string& title);
// The key presses and typed characters since the last call, in order.
std::vector<KeyInput> window_take_input();
// Waits at most `seconds` for events; true when one may change the picture.
bool window_wait(double seconds);
// Seconds since the window opened: the clock of the input's times.
double window_time();
// Starts a frame.
void window_begin_frame();
// Renders the frame and shows it.
void window_end_frame();
// Releases ImGui and the window; safe when nothing is open.
void window_close();

#endif
