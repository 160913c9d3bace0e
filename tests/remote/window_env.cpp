// One OpenGL window for the whole program: toggling sections draws a frame,
// as it does in the engine. Runs under Xvfb like every windowed test.
#include <SDL/SDL.h>
#include <gtest/gtest.h>

namespace {

class WindowEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(64, 48, 0, SDL_OPENGL), nullptr) << SDL_GetError();
    }
    void TearDown() override { SDL_Quit(); }
};

::testing::Environment* const window = ::testing::AddGlobalTestEnvironment(new WindowEnvironment);

}  // namespace
