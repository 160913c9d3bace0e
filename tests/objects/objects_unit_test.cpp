// Layer files, the solver and the extruder, in-process; the macroBox trace.

#include "expr/solver/extruder.h"
#include "expr/solver/solver.h"
#include "kernel/holdings.h"
#include "kernel/kernel.h"
#include "kernel/parser.h"
#include "kernel/section.h"
#include "models/layers.h"
#include "platform/driver_libraries.h"
#include "graphics/skybox.h"
#include "sections/camera.h"
#include "sections/objects.h"
#include "sections/types.h"
#include "../support/current_section.h"
#include "../support/engine_run.h"
#include "object_fixtures.h"

#include <GL/glew.h>
#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// Every file goes into one directory, made on the first call and kept in a static for the rest of
// the process, and the full path is returned. A second call with the same name overwrites the
// file, as the loop over line ends does with "ends.lay".
std::string tempFile(const std::string& name, const std::string& content) {
    static std::string dir = makeTempDir("vorlant-objects");
    writeFile(dir + "/" + name, content);
    return dir + "/" + name;
}

class DeathTests : public testing::Test {
protected:
    // The threadsafe style runs the test binary afresh in the child, so the child's tempFile makes
    // a directory of its own; the error patterns below therefore match only the file name.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

// ---- layer files ----

TEST(LayerFile, ReadsEveryKeywordIntoItsLayer) {
    // The text mixes tab, double space and CR LF separators, upper, lower and mixed case, a line
    // starting with ';', and lines both before the first "{" and after the last "}".
    std::string path = tempFile("good.lay",
                                "mode flat\n"              // before the first layer: ignored
                                "nonsense here\n"
                                "{\n"
                                "  mode SHADED\n"
                                "\tblend  ONE\tone_minus_src_alpha\r\n"
                                "alpha GREATER 0.5\n"
                                "; a comment\n"
                                "color 0.25 0.5 0.75 1\n"
                                "cullface Front\n"
                                "linewidth 3.5\n"
                                "node some node text\n"
                                "}\n"
                                "{\n"
                                "mode wireframe\n"
                                "}\n"
                                "alpha less 0.1 0.9\n"     // after "}": still the last layer
                                "cullface back\n");
    Layer* first = layer_file_load(path.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->mode, LAYER_SHADED);
    EXPECT_EQ(first->blend_on, 1);
    EXPECT_EQ(first->blend_src, GL_ONE);
    EXPECT_EQ(first->blend_dst, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(first->alpha_on, 1);
    EXPECT_EQ(first->alpha_func, GL_GREATER);
    // An alpha line with one value sets both ends of the range: "GREATER 0.5" gives from = to =
    // 0.5.
    EXPECT_FLOAT_EQ(first->alpha_from, 0.5f);
    EXPECT_FLOAT_EQ(first->alpha_to, 0.5f);
    EXPECT_FLOAT_EQ(first->color[2], 0.75f);
    EXPECT_EQ(first->cull_on, 1);
    EXPECT_EQ(first->cull_mode, GL_FRONT);
    EXPECT_FLOAT_EQ(first->line_width, 3.5f);
    EXPECT_STREQ(first->node, "some node text");
    // No texture keyword appears, so the texture stays 0.
    EXPECT_EQ(first->texture, 0);

    // The second layer shows the defaults: blend off, line width 1 and an all-zero color. Only its
    // alpha and cullface come from the lines after its "}".
    Layer* second = first->next;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(second->mode, LAYER_WIREFRAME);
    EXPECT_EQ(second->blend_on, 0);
    EXPECT_FLOAT_EQ(second->line_width, 1.0f);
    // "alpha less 0.1 0.9" gives a lower-case function name and a range of two values, ending at
    // 0.9.
    EXPECT_EQ(second->alpha_func, GL_LESS);
    EXPECT_FLOAT_EQ(second->alpha_to, 0.9f);
    EXPECT_EQ(second->cull_mode, GL_BACK);
    for (float c : second->color) EXPECT_EQ(c, 0.0f);

    // A file with no "{" holds no layer and yields null rather than an error.
    EXPECT_EQ(layer_file_load(tempFile("none.lay", "mode flat\n; no layer\n").c_str()), nullptr);
    layer_list_free(first);
}

TEST(LayerFile, ModeNamesIgnoreCase) {
    const char* names[] = {"vertexes", "wireframe", "color", "flat", "shaded", "normals", "texture",
                           "environment", "cell", "outline", "bump", "glsl", "binormal"};
    // The numbers follow the list's order from 1, so "vertexes" is 1 and "binormal" is 13. An
    // unknown name such as "solid" gives 0.
    for (int i = 0; i < 13; i++) EXPECT_EQ(layer_mode_by_name(names[i]), i + 1) << names[i];
    EXPECT_EQ(layer_mode_by_name("BinOrmal"), LAYER_BINORMAL);
    EXPECT_EQ(layer_mode_by_name("solid"), 0);
}

TEST_F(DeathTests, LayerFileErrorsNameTheFileAndLine) {
    struct Case {
        const char* content;
        const char* message;
        int line;
    };
    std::vector<Case> cases = {
        {"{\r\nmode flat\r\nmode solid\r\n", "Unknown render mode", 5},   // CR LF counts twice, as in scripts
        {"\n\n{\n\ncullface none\n", "Invalid cullface", 5},
        {"{\nshininess 3\n", "Unknown layer variable", 2},
        {"{\nalpha GREATER\n", "Invalid alpha", 2},
        {"{\nalpha BIGGER 0.5\n", "Invalid alpha function", 2},
        {"{\nblend ONE\n", "Invalid blend", 2},
        {"{\nblend ONE TWO\n", "Invalid blend factor", 2},
        {"{\ncolor 1 1 1\n", "Invalid color", 2},
        {"{\nlinewidth wide\n", "Invalid line width", 2},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        std::string path = tempFile("bad" + std::to_string(i) + ".lay", cases[i].content);
        // The child makes its own temporary directory: match the file's name only.
        std::string expected = std::string(cases[i].message) + " \\(file '.*/bad" + std::to_string(i) +
                               ".lay', line " + std::to_string(cases[i].line) + "\\)";
        EXPECT_EXIT(layer_file_load(path.c_str()), testing::ExitedWithCode(1), expected) << cases[i].content;
    }
    // A file that cannot be opened exits with code 1 and its path in the message.
    EXPECT_EXIT(layer_file_load("/nonexistent/x.lay"), testing::ExitedWithCode(1),
                "Error loading '/nonexistent/x.lay'");
}

// A layer file and a script with the same lines and line ends report an error
// on the same line: every line feed and every carriage return counts.
TEST_F(DeathTests, LayerFilesCountLinesAsScriptsDo) {
    struct Case {
        const char* lineEnd;
        int line;   // of the fourth line
    } cases[] = {{"\n", 4}, {"\r\n", 7}, {"\r", 4}, {"\n\r", 7}};
    for (const Case& c : cases) {
        std::string e = c.lineEnd;
        std::string at = "line " + std::to_string(c.line) + "\\)";
        // Both texts put their bad line fourth, after a blank third line: "mode solid" here,
        // "no_such_key" in the script.
        std::string layerPath = tempFile("ends.lay", "{" + e + "mode flat" + e + e + "mode solid" + e);
        EXPECT_EXIT(layer_file_load(layerPath.c_str()), testing::ExitedWithCode(1), "Unknown render mode.*" + at)
            << "layer file, line end " << testing::PrintToString(e);
        std::string script = "demo_end 1" + e + "sound 0" + e + e + "no_such_key 1" + e;
        EXPECT_EXIT(parseScript(script.c_str(), "ends.spo"), testing::ExitedWithCode(1), "Unknown variable.*" + at)
            << "script, line end " << testing::PrintToString(e);
    }
}

// ---- the solver ----

TEST(Solver, SetsOnlyWhatTheTextHoldsAndGetsZeroForTheRest) {
    // The strings at indices 3 to 6 are "step=", "length", "*2+t" and ";". Compile(3, 4, 5, 6)
    // joins them in order into "step=length*2+t;".
    CurrentSection section("objectExtruder", {}, {"", "", "", "step=", "length", "*2+t", ";"});
    evaluator::Solver solver;
    solver.Compile(3, 4, 5, 6);
    EXPECT_STREQ(solver.text, "step=length*2+t;");
    // Set reports true only for a name the compiled text holds; "width" does not appear, so
    // nothing is set.
    EXPECT_TRUE(solver.Set("length", 1.5));
    EXPECT_FALSE(solver.Set("width", 1));
    // With length 1.5 and t read as the section's run time of 2, step = 1.5 * 2 + 2 = 5.
    section.s.runTime = 2;
    solver.Solve();
    EXPECT_DOUBLE_EQ(solver.Get("step"), 5.0);
    EXPECT_DOUBLE_EQ(solver.Get("width"), 0.0);
    EXPECT_DOUBLE_EQ(solver.value, 5.0);

    evaluator::Solver partial;   // a -1 ends the list
    // Compile stops at the -1, so index 5 is never read: "step=" + "length" + ";" gives
    // "step=length;".
    partial.Compile(3, 4, 6, -1, 5);
    EXPECT_STREQ(partial.text, "step=length;");
    // Each compiled solver is released by its own call.
    freeExpressionRecord(&solver);
    freeExpressionRecord(&partial);
}

TEST_F(DeathTests, SolverFailureNamesCodeAndText) {
    // String 0 holds a division by zero, so Solve exits with code 1, and the message names the
    // error code, the class and the text.
    CurrentSection section("objectExtruder", {}, {"x=1/0;"});
    EXPECT_EXIT(
        {
            evaluator::Solver solver;
            solver.Compile(0);
            solver.Solve();
        },
        testing::ExitedWithCode(1), "Error #20 in evaluator::Solver : 'x=1/0;'");
}

// ---- the extruder's geometry ----

namespace {

// Index 1 is the model's path and index 2 a layer file holding one empty layer, made once and
// shared by every call. Index 3 gives "step=1;", and the rest are empty.
std::vector<std::string> extruderStrings(const std::string& model) {
    static std::string layers = tempFile("empty.lay", "{\n");
    return {"", model, layers, "step=1;", "", "", ""};
}

// A loaded extruder and its section, made current; released with the test
// as the engine releases a section: its holdings (the object's destructor,
// the layer list), then the private block.
struct LoadedExtruder {
    CurrentSection section;
    Extruder* extruder;
    // p4 is the fifth of six numeric parameters. In these tests 1 leaves the model as it is and 0
    // extrudes it.
    LoadedExtruder(const std::string& model, float p4)
        : section("objectExtruder", {0, 0, 0, 0, p4, 0}, extruderStrings(model)) {
        // After loading, the section's private block is the Extruder the tests inspect.
        holdings_call_load(&section.s);
        extruder = (Extruder*)section.s.vars;
    }
    ~LoadedExtruder() {
        holdings_release(&section.s);
        free(extruder);
    }
    Extruder* operator->() { return extruder; }
};

}  // namespace

// The source face plus eight steps of seven faces each gives 1 + 8 * 7 = 57 faces per triangle,
// and three corners per step gives 3 + 8 * 3 = 27 vertices. With 100 triangles that is 2700 and
// 5700; with p4 = 1 the mesh keeps its 300 vertices and 100 faces.
TEST(Extruder, HundredTrianglesGiveTwentySevenVerticesAndFiftySevenFacesEach) {
    std::string model = tempFile("tris100.3ds", objfix::triangles(100));
    LoadedExtruder flat(model, 1);
    EXPECT_EQ(flat->mesh->GetVertexCount(), 300);
    EXPECT_EQ(flat->mesh->GetFaceCount(), 100);

    LoadedExtruder e(model, 0);
    proxy_3ds_mesh& m = *e->mesh;
    ASSERT_EQ(m.GetVertexCount(), 2700);
    ASSERT_EQ(m.GetFaceCount(), 5700);
    const int F = 100;
    // The cap of step k is face 7kF + i; its vertices lie 0.15 k (k + 1) out
    // along +z, the normal of every source face.
    const float expected[9] = {0, 0.3f, 0.9f, 1.8f, 3.0f, 4.5f, 6.3f, 8.4f, 10.8f};
    for (int k = 1; k <= 8; k++)
        for (int i = 0; i < F; i += 33) {
            const Face& cap = m.GetFace(7 * k * F + i);
            ASSERT_EQ(cap.corner_count, 3);
            for (int c = 0; c < 3; c++) {
                int vertex = cap.corners[c].vertex;
                // The index is checked before GetVertex reads through it.
                ASSERT_LT(vertex, 2700);
                EXPECT_NEAR(m.GetVertex(vertex).position[2], expected[k], 1e-4) << "step " << k << " face " << i;
            }
        }
    // Every corner of the finished mesh names one of its vertices.
    for (int f = 0; f < m.GetFaceCount(); f++)
        for (int c = 0; c < 3; c++) ASSERT_LT(m.GetFace(f).corners[c].vertex, 2700) << "face " << f;
}

TEST(Extruder, SingleTriangleFirstStepAndItsSideWalls) {
    std::string model = tempFile("tri1.3ds", fixtures::file3ds(fixtures::object3ds(
                                                 "t", fixtures::vertices3ds({objfix::at(0, 0, 0), objfix::at(1, 0, 0),
                                                                             objfix::at(0, 1, 0)}) +
                                                          fixtures::faces3ds({{0, 1, 2}}))));
    LoadedExtruder e(model, 0);
    proxy_3ds_mesh& m = *e->mesh;
    // One triangle gives the per-triangle counts, 27 and 57, directly.
    ASSERT_EQ(m.GetVertexCount(), 27);
    ASSERT_EQ(m.GetFaceCount(), 57);
    // C' = 3, B' = 4, A' = 5 for A = 0, B = 1, C = 2.
    const float expected[3][3] = {{0, 1, 0.3f}, {1, 0, 0.3f}, {0, 0, 0.3f}};
    // Vertices 3 to 5 are step 1's copies in reversed order, each 0.3 out along z.
    for (int v = 0; v < 3; v++)
        for (int k = 0; k < 3; k++) EXPECT_NEAR(m.GetVertex(3 + v).position[k], expected[v][k], 1e-6);
    // Faces 1 to 6 are the side walls between the source corners 0, 1, 2 and the copies 3, 4, 5;
    // face 7 is step 1's cap, {5, 4, 3}.
    const int corners[7][3] = {{2, 5, 0}, {0, 5, 3}, {0, 3, 1}, {1, 3, 4}, {2, 5, 1}, {1, 5, 4}, {5, 4, 3}};
    for (int f = 0; f < 7; f++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(m.GetFace(1 + f).corners[c].vertex, corners[f][c]) << "face " << 1 + f;
    // The planar mapping: u = x, v = y + z.
    const Face& cap = m.GetFace(7);
    EXPECT_FLOAT_EQ(cap.corners[1].u, 1.0f);
    EXPECT_FLOAT_EQ(cap.corners[1].v, 0.3f);
}

// 2427 triangles * 27 = 65529 vertices fit in 16-bit indices, but 2428 * 27 = 65556 do not.
TEST_F(DeathTests, ExtruderRejectsMoreFacesThanSixteenBitIndicesAllow) {
    std::string model = tempFile("tris2428.3ds", objfix::triangles(2428));
    EXPECT_EXIT(LoadedExtruder(model, 0), testing::ExitedWithCode(1), "at most 2427 can be extruded");
    // With only five numeric parameters, loading exits before reading the model.
    CurrentSection five("objectExtruder", {0, 0, 0, 0, 0}, extruderStrings(model));
    EXPECT_EXIT(sectionTypes[five.s.type].load(), testing::ExitedWithCode(1), "6 param needed, 5 provided");
}

TEST_F(DeathTests, MorphRejectsObjectsOfDifferentLayouts) {
    std::string square = tempFile("square.3ds", fixtures::file3ds(objfix::square("sq", 0, 0, 1)));
    std::string triangle = tempFile("tri.3ds", objfix::triangles(1));
    // The square has four vertices and the triangle three, so the two objects' vertex counts
    // differ.
    CurrentSection section("objectMorph", {0, 1}, {square, triangle, "", ""});
    EXPECT_EXIT(sectionTypes[section.s.type].load(), testing::ExitedWithCode(1),
                "ObjectMorph: start object .*square.3ds and end object .*tri.3ds differ in vertex count");
}

// ---- objectShader2's passes ----

// The section's models and expressions live on, as in the engine.
void* objectTestKeptVars = nullptr;

TEST(Shader2Passes, VertexAndCornerInputsAndOutputs) {
    std::string dir = tempFile("s2/square.3ds", fixtures::file3ds(objfix::square("sq", 0, 0, 1)));
    // Cutting off the file name leaves the "s2/" directory's path with its trailing slash, which
    // is the first string the section takes.
    dir = dir.substr(0, dir.size() - strlen("square.3ds"));
    std::string layers = tempFile("s2/empty.lay", "{\n");
    CurrentSection section("objectShader2", {0},
                           {dir, "square.3ds", layers, "x=x0*2+x;y=y0+n+n0;z=r;", "u=u0+n0;v=n;", "w=0;",
                            "tx=0;", "", ""});
    sectionTypes[section.s.type].load();
    objectTestKeptVars = section.s.vars;
    sectionTypes[section.s.type].init();
    // Each pass computes x = 2 x0 + x: the first turns x0 into 3 x0, and the second into 2 x0 + 3
    // x0 = 5 x0.
    objectShader2::prepareCurrent();
    objectShader2::prepareCurrent();   // x keeps what the last frame wrote

    // Loading the same path returns the shared copy. The section works on a separate scene, the
    // second pointer in its private block.
    Scene* reference = model_load((dir + "square.3ds").c_str(), 1);   // the shared copy
    Scene* working = ((Scene**)section.s.vars)[1];
    ASSERT_NE(reference, working);
    const Mesh& ref = reference->meshes[0];
    const Mesh& out = working->meshes[0];
    ASSERT_EQ(out.vertex_count, 4);
    for (int i = 0; i < 4; i++) {
        const float* p0 = ref.vertices[i].position;
        const float* p = out.vertices[i].position;
        EXPECT_FLOAT_EQ(p[0], 5 * p0[0]) << i;   // 2 x0, then 2 x0 + 2 x0 + x0
        // In the vertex pass n + n0 comes to i + 4 for vertex i. In the corner pass u0 + n0 is u0
        // + 2 and n is the corner's index c.
        EXPECT_FLOAT_EQ(p[1], p0[1] + i + 4) << i;
        // r is the distance of the working vertex as the pass found it.
        float x1 = 3 * p0[0], y1 = p0[1] + i + 4, z1 = std::sqrt(p0[0] * p0[0] + p0[1] * p0[1]);
        EXPECT_NEAR(p[2], std::sqrt(x1 * x1 + y1 * y1 + z1 * z1), 1e-4) << i;
    }
    ASSERT_EQ(out.face_count, 2);
    for (int f = 0; f < 2; f++)
        for (int c = 0; c < 3; c++) {
            EXPECT_FLOAT_EQ(out.faces[f].corners[c].u, ref.faces[f].corners[c].u + 2);
            EXPECT_FLOAT_EQ(out.faces[f].corners[c].v, c);
        }
    // Init restores the positions, not the texture coordinates.
    sectionTypes[section.s.type].init();
    EXPECT_FLOAT_EQ(out.vertices[1].position[0], ref.vertices[1].position[0]);
    EXPECT_FLOAT_EQ(out.faces[0].corners[0].v, 0);
}

// ---- with a window ----

class WithWindow : public testing::Test {
protected:
    void SetUp() override {
        // Without an X display the test is skipped rather than failed. With one, a 32 by 32 OpenGL
        // window gives the GL calls a context.
        if (!getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(32, 32, 0, SDL_OPENGL), nullptr) << SDL_GetError();
        keepDriverLibrariesLoaded();   // the driver's lasting allocations stay nameable for the leak check
    }
    // SDL is shut down after every test, so each SetUp starts from a fresh window.
    void TearDown() override { SDL_Quit(); }
};

TEST_F(WithWindow, ExtruderTurnsTwentyOneDegreesAtTwoSecondsAndLeavesTheTurn) {
    LoadedExtruder e(tempFile("tris3.3ds", objfix::triangles(3)), 0);
    // At 2 seconds the render should leave a 21 degree turn about y in the modelview matrix.
    dkernel.current->runTime = 2;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    sectionTypes[dkernel.current->type].render();
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const double angle = 21 * M_PI / 180;
    // In the column-major matrix, m[0] and m[8] are the cosine and sine of a turn about y, and
    // m[5] = 1 shows the y axis is untouched.
    EXPECT_NEAR(m[0], cos(angle), 1e-5);
    EXPECT_NEAR(m[8], sin(angle), 1e-5);
    EXPECT_NEAR(m[5], 1, 1e-6);
    // Normals are summed afresh every frame, not onto the last frame's.
    const float* normal = e->scene->meshes[0].vertices[40].normal;
    float before[3] = {normal[0], normal[1], normal[2]};
    sectionTypes[dkernel.current->type].render();
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(normal[k], before[k]);
    // The normal is nonzero and at most unit length.
    float length = std::sqrt(before[0] * before[0] + before[1] * before[1] + before[2] * before[2]);
    EXPECT_GT(length, 0.1f);
    EXPECT_LE(length, 1.0001f);
}

TEST_F(WithWindow, BumpLightsFromTheCameraTurnedIntoModelSpace) {
    // GLEW must be set up before the bump layer is drawn.
    ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
    Scene* scene = model_load(tempFile("bump.3ds", fixtures::file3ds(objfix::square("sq", 0.5f, 0.25f, 1))).c_str(), 0);
    ASSERT_NE(scene, nullptr);
    Layer layer{};
    layer.mode = LAYER_BUMP;
    Camera camera;
    cameraReset(&camera);
    camera.position[2] = 5;
    struct Case {
        Camera* camera;
        float turn;        // degrees about y in the modelview
        float light[3];    // where the light should be in model space
    };
    // The modelview's rotation turns (0, 0, 5) back to (-5, 0, 0); its translation does not count.
    std::vector<Case> cases = {{&camera, 90, {-5, 0, 0}}, {&camera, 0, {0, 0, 5}}, {nullptr, 90, {0, 0, 0}}};
    for (const Case& c : cases) {
        activeCamera = c.camera;
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The translation comes first and the turn after it, so only the turn changes where the
        // light lies in model space.
        glTranslatef(3, 4, 5);
        glRotatef(c.turn, 0, 1, 0);
        layer_draw(scene, &layer);
        // Drawing the bump layer leaves 2D texturing off.
        EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
        const Mesh& mesh = scene->meshes[0];
        for (int i = 0; i < mesh.vertex_count; i++) {
            const Vertex& v = mesh.vertices[i];
            float l[3], length = 0;
            // The expected value is the unit vector from the vertex to the light, projected onto
            // the vertex's tangent, binormal and normal in turn.
            for (int k = 0; k < 3; k++) {
                l[k] = c.light[k] - v.position[k];
                length += l[k] * l[k];
            }
            length = std::sqrt(length);
            for (float& x : l) x /= length;
            const float* axes[3] = {v.tangent, v.binormal, v.normal};
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(v.light_vector[k], l[0] * axes[k][0] + l[1] * axes[k][1] + l[2] * axes[k][2], 1e-5)
                    << "turn " << c.turn << ", vertex " << i << ", component " << k;
        }
        // Every case must draw without raising a GL error.
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    }
    // activeCamera is cleared so that no later test sees this test's local camera.
    activeCamera = nullptr;
    scene_free(scene);
}

TEST(MacroBox, WithoutCameraTracesAndDrawsNothing) {
    std::vector<unsigned char> white(4 * 4 * 3, 255);
    // The file is made empty, then replaced by a 4 by 4 white 24-bit image.
    std::string image = tempFile("sky.tga", "");
    writeTga24(image, 4, 4, white);
    CurrentSection section("macroBox", {3, 1, 1, 0, 2, 0}, {image});
    sectionTypes[section.s.type].load();
    activeCamera = nullptr;
    dkernel.slave = 1;   // traces reach standard output
    // Standard output is captured only around the render, so the output holds just what the render
    // traced.
    testing::internal::CaptureStdout();
    sectionTypes[section.s.type].render();
    std::string out = testing::internal::GetCapturedStdout();
    dkernel.slave = 0;
    delete *(Skybox**)section.s.vars;   // the first field of its private data
    // The private block itself is freed after the skybox it points to.
    free(section.s.vars);
    EXPECT_NE(out.find("macrobox: no camera is present"), std::string::npos) << out;
}
