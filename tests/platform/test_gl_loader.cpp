// The loader's two answers: gl3wInit (0 once a usable context is current)
// and gl3wIsSupported (nonzero exactly when the current context's version is
// at least the one asked for).
//
// NoContext runs anywhere. WithContext needs a display: CTest runs it under
// a private Xvfb, once with the driver's own version and once with the
// driver held to OpenGL 3.3, so both sides of the 4.2 question are seen.
#include "gl_loader.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

namespace {

TEST(NoContext, InitFailsAndNoVersionIsSupported)
{
    EXPECT_NE(gl3wInit(), 0);
    EXPECT_EQ(gl3wIsSupported(1, 0), 0);
    EXPECT_EQ(gl3wIsSupported(4, 2), 0);
}

class WithContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(glfwInit()) << "needs a display";
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
        glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
        glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
        window_ = glfwCreateWindow(64, 64, "gl_loader", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        glfwMakeContextCurrent(window_);
    }
    void TearDown() override
    {
        if (window_)
            glfwDestroyWindow(window_);
        glfwTerminate();
    }
    GLFWwindow* window_ = nullptr;
};

TEST_F(WithContext, AnswersEveryVersionQuestionAgainstTheContextVersion)
{
    ASSERT_EQ(gl3wInit(), 0);
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    ASSERT_GE(major, 3);
    const int have = major * 10 + minor;
    for (int want_major = 1; want_major <= 5; ++want_major) {
        for (int want_minor = 0; want_minor <= 6; ++want_minor) {
            const bool expected = want_major * 10 + want_minor <= have;
            EXPECT_EQ(gl3wIsSupported(want_major, want_minor) != 0, expected)
                << "context " << major << "." << minor << ", asked " << want_major << "." << want_minor;
        }
    }
}

TEST_F(WithContext, NoLongerInitialisesOnceTheContextIsGone)
{
    ASSERT_EQ(gl3wInit(), 0);
    glfwMakeContextCurrent(nullptr);
    EXPECT_NE(gl3wInit(), 0);
    EXPECT_EQ(gl3wIsSupported(3, 0), 0);
}

}  // namespace
