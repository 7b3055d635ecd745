// window.cpp: see window.h.
#include "window.h"

#include "glfw_platform.h"
#include "track_names.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <cmath>
#include <cstdio>

namespace {

GLFWwindow* window = nullptr;
std::vector<KeyInput> queued;  // input since the last window_take_input
bool woken = false;            // an event that changes the picture came

// Every event that may change what the window shows: ImGui's back end
// chains its own callbacks after these.
bool left_down = false;    // the left button is held (a drag)
double last_press = -1.0;  // when the left button was last pressed
double press_x = 0, press_y = 0;
// The pointer where the events so far left it. A press is placed here, not
// where glfwGetCursorPos finds the pointer when the press is handled: on X11
// that asks the server, and a busy frame can hand on a press after the
// pointer has moved on (a drag would then start off the key it was begun on).
double pointer_x = 0, pointer_y = 0;

void on_mouse_button(GLFWwindow*, int button, int action, int mods)
{
    woken = true;
    if (button != GLFW_MOUSE_BUTTON_LEFT) return;
    const double x = pointer_x, y = pointer_y;
    const double now = glfwGetTime();
    KeyInput e;
    e.time = now;
    if (action == GLFW_RELEASE) {
        // A release ends a drag of a key's value in the curve view.
        left_down = false;
        e.click = 4;
        e.x = (float)x;
        e.y = (float)y;
        queued.push_back(e);
        return;
    }
    // A second press soon and near the first is a double-click.
    const bool twice =
        last_press >= 0 && now - last_press < 0.4 && std::fabs(x - press_x) < 4 && std::fabs(y - press_y) < 4;
    e.click = twice ? 2 : 1;
    e.mods = mods;
    e.x = (float)x;
    e.y = (float)y;
    queued.push_back(e);
    left_down = true;
    last_press = twice ? -1.0 : now;
    press_x = x;
    press_y = y;
}
void on_cursor(GLFWwindow* w, double x, double y)
{
    woken = true;
    pointer_x = x;
    pointer_y = y;
    if (!left_down) return;
    KeyInput e;
    e.click = 3;
    // Shift while dragging a key's value in the curve view: fine.
    e.mods = glfwGetKey(w, GLFW_KEY_LEFT_SHIFT) || glfwGetKey(w, GLFW_KEY_RIGHT_SHIFT) ? GLFW_MOD_SHIFT : 0;
    e.time = glfwGetTime();
    e.x = (float)x;
    e.y = (float)y;
    queued.push_back(e);
}
void on_scroll(GLFWwindow* w, double dx, double dy)
{
    if (dx != 0 && dy == 0) {
        // A sideways wheel (or Shift+wheel, on some systems): tracks.
        KeyInput e;
        e.wheel = -dx;
        e.mods = GLFW_MOD_SHIFT;
        queued.push_back(e);
        woken = true;
        return;
    }
    // Over ImGui's own widgets (none yet) the wheel would be theirs.
    KeyInput e;
    e.wheel = dy;
    e.mods =
        (glfwGetKey(w, GLFW_KEY_LEFT_CONTROL) || glfwGetKey(w, GLFW_KEY_RIGHT_CONTROL) ? GLFW_MOD_CONTROL : 0) |
        (glfwGetKey(w, GLFW_KEY_LEFT_SHIFT) || glfwGetKey(w, GLFW_KEY_RIGHT_SHIFT) ? GLFW_MOD_SHIFT : 0);
    if (dy != 0) queued.push_back(e);
    woken = true;
}
void on_enter(GLFWwindow*, int)
{
    woken = true;
}
void on_focus(GLFWwindow*, int)
{
    woken = true;
}
void on_size(GLFWwindow*, int, int)
{
    woken = true;
}
void on_refresh(GLFWwindow*)
{
    woken = true;
}

void on_key(GLFWwindow*, int key, int, int action, int mods)
{
    if (action != GLFW_RELEASE && key != GLFW_KEY_UNKNOWN) {
        KeyInput e;
        e.key = key;
        e.mods = mods;
        queued.push_back(e);
    }
    woken = true;
}

void on_char(GLFWwindow*, unsigned ch)
{
    KeyInput e;
    e.ch = ch;
    queued.push_back(e);
    woken = true;
}

void glfw_error(int code, const char* text)
{
    std::fprintf(stderr, "GLFW error %d: %s\n", code, printable_text(text ? text : "(null)").c_str());
}

}  // namespace

bool window_open(const char* title, int width, int height, std::string* err)
{
    glfwSetErrorCallback(glfw_error);
    choose_glfw_platform();
    if (!glfwInit()) {
        *err = "glfwInit failed.";
        return false;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window = glfwCreateWindow(width, height, title, nullptr, nullptr);
    if (!window) {
        *err = "glfwCreateWindow failed.";
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);
    glfwGetCursorPos(window, &pointer_x, &pointer_y);
    // Our callbacks first: ImGui's back end calls them after its own, and
    // the queue keeps a press and release that fall in one frame.
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_mouse_button);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetCursorEnterCallback(window, on_enter);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowRefreshCallback(window, on_refresh);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 330 core");
    return true;
}

bool window_should_close()
{
    return glfwWindowShouldClose(window);
}

void window_keep_open()
{
    glfwSetWindowShouldClose(window, GLFW_FALSE);
}

void window_set_title(const std::string& title)
{
    static std::string shown;
    if (title != shown) {
        glfwSetWindowTitle(window, title.c_str());
        shown = title;
    }
}

std::vector<KeyInput> window_take_input()
{
    std::vector<KeyInput> out;
    out.swap(queued);
    return out;
}

bool window_wait(double seconds)
{
    glfwWaitEventsTimeout(seconds);
    const bool woke = woken || glfwWindowShouldClose(window);
    woken = false;
    return woke;
}

double window_time()
{
    return glfwGetTime();
}

void window_begin_frame()
{
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
}

void window_end_frame()
{
    ImGui::Render();
    int w, h;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
}

void window_close()
{
    if (!window) return;
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    window = nullptr;
}
