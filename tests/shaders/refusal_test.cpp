// A glslshaderbind section whose load fails while the engine keeps running (the
// slave mode refuses such a section and goes on with the demo) must leave no
// program of its own current for the sections drawn after it.

#include "graphics/shader.h"
#include "graphics/video.h"
#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "kernel/section.h"
#include "sections/types.h"
#include "../graphics/graphics_support.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

using namespace gfxtest;

namespace {

jmp_buf refused;
char refusedText[512];

[[noreturn]] void refuse(const char* text) {
    snprintf(refusedText, sizeof refusedText, "%s", text);
    longjmp(refused, 1);
}

}  // namespace

TEST(ShaderBindRefusal, FailedLoadLeavesNoProgramCurrent) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    scratchDir();
    ensureVideo();
    testsupport::writeFile("data/refused.vert",
                           "void main() { gl_TexCoord[0] = gl_MultiTexCoord0; gl_Position = ftransform(); }\n");
    testsupport::writeFile("data/refused.frag",
                           "uniform sampler2D picture;\nuniform float level;\n"
                           "void main() { gl_FragColor = level * texture2D(picture, gl_TexCoord[0].st); }\n");
    struct Case {
        const char* uniform;
        const char* message;   // part of the error the load stops with
    } cases[] = {
        {"sampler2D picture rttx", "sampler2D buffer not correct"},
        {"float absent v1=1;", "UNIFORM variable [absent] not found"},
        {"sampler2D picture data/missing.tga", "missing.tga"},
    };
    const int saved = dkernel.playState;
    dkernel.playState = PLAY_PLAYING;   // a section added while the demo runs
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uniform);
        // Kept reachable for the whole run, as the engine keeps its sections.
        static std::vector<Section*>* kept = new std::vector<Section*>;
        Section* s = new Section();
        kept->push_back(s);
        s->type = findSectionType("glslshaderbind");
        s->end = s->duration = 10;
        s->enabled = 1;
        for (const char* text : {"data/refused.vert", "data/refused.frag", "float level v1=1;", c.uniform})
            s->strings[s->stringCount++] = strdup(text);
        dkernel.current = s;
        glUseProgramObjectARB(0);
        glslshad_forget_current();
        refusedText[0] = 0;
        setFatalHook(refuse);
        if (setjmp(refused) == 0) {
            sectionTypes[s->type].load();
            ADD_FAILURE() << "the load was accepted";
        }
        setFatalHook(nullptr);
        EXPECT_NE(strstr(refusedText, c.message), nullptr) << refusedText;
        GLint program = -1;
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
        EXPECT_EQ(program, 0);
        dkernel.current = nullptr;
    }
    dkernel.playState = saved;
}
