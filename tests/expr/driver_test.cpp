// The expression driver: compiling section expressions, the engine variables,
// the evaluation protocol and its error messages.

#include "expr/driver/exprevaldriver.h"

#include "graphics/video.h"
#include "graphics/video_settings.h"
#include "kernel/kernel.h"
#include "kernel/section.h"
#include "sections/camera.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Engine state as a frame would leave it, restored after each test.
class Driver : public ::testing::Test {
protected:
    // Zero-initialised; SetUp fills it and points dkernel.current at it, which is where the driver
    // reads t and tend.
    Section section{};
    Camera camera{};
    std::vector<ExpressionRecord*> records;

    // Every engine value is distinct so each variable can be told apart: t comes from runTime 1.5
    // and tend from duration 4, not from end 6, so t + tend gives 5.5.
    void SetUp() override {
        section.type = findSectionType("image2");
        section.layer = 3;
        section.start = 2;
        section.end = 6;
        section.duration = 4;
        section.runTime = 1.5f;
        dkernel.current = &section;
        dkernel.beat = 0.25f;
        dkernel.framesPerSecond = 59.5f;
        dviewport.viewportWidth = 640;
        dviewport.viewportHeight = 400;
        dvideo.rttWidth = 512;
        dvideo.rttHeight = 256;
        // Off by default; the filled camera is used only by tests that set activeCamera
        // themselves.
        activeCamera = nullptr;
        camera.mode = 1;
        camera.position[0] = 1, camera.position[1] = 2, camera.position[2] = 0.1f;
        // Target z of -100 differs from the 100 reported without a camera, so the two cases cannot
        // be confused.
        camera.target[0] = 4, camera.target[1] = 5, camera.target[2] = -100;
        camera.angles[0] = 7, camera.angles[1] = 8, camera.angles[2] = 9;
    }
    // Each record is released in two steps, its compiled contents first and then the calloc block
    // itself; the globals are reset so no test sees another's section or camera.
    void TearDown() override {
        for (ExpressionRecord* r : records) {
            freeExpressionRecord(r);
            free(r);
        }
        dkernel.current = nullptr;
        activeCamera = nullptr;
    }
    // A zero-filled record as a section type allocates it, compiled.
    ExpressionRecord* compile(const char* text) {
        // Recorded before compiling, so TearDown frees it whatever initExpression leaves in it.
        ExpressionRecord* r = (ExpressionRecord*)calloc(1, sizeof(ExpressionRecord));
        r->text = strdup(text);
        records.push_back(r);
        initExpression(r);
        return r;
    }
    // The -12345 start value shows up when a name is missing, next to the failed expectation.
    static double get(ExpressionRecord* r, const char* name) {
        double v = -12345;
        EXPECT_EQ(getValue(r->variables, name, &v), 0) << name;
        return v;
    }
};

}  // namespace

TEST_F(Driver, InitExpressionTracesTheTextWithoutSpaces) {
    dkernel.slave = 1;  // traces reach standard output in slave mode
    testing::internal::CaptureStdout();
    // The text holds 8 spaces: one each after the first x, the first '=' and 'y', two after the
    // first ';' and after the second '=', and one after the second x.
    ExpressionRecord* r = compile("x = 1;  y =  x ;");
    std::string out = testing::internal::GetCapturedStdout();
    dkernel.slave = 0;
    EXPECT_NE(out.find("Trace: exprevaldriver: initExpression: [x=1;y=x;] (8 spaces removed)"), std::string::npos)
        << out;
    // The record's text is replaced by the stripped text that the trace showed.
    EXPECT_STREQ(r->text, "x=1;y=x;");
    EXPECT_EQ(r->error, 0);
    EXPECT_TRUE(r->expression->parsed);
}

TEST_F(Driver, CompileFailuresAreFatalAndNameTheCode) {
    // EXPECT_EXIT runs each compile in a child process; a parse failure ends it with exit code 1
    // and the language's parse code, 13 for a missing final ';', 15 for an unknown function, 10
    // for empty text.
    EXPECT_EXIT(compile("x = 1"), testing::ExitedWithCode(1), "Expression Parse Error 13");
    EXPECT_EXIT(compile("x = nosuch(1);"), testing::ExitedWithCode(1), "Expression Parse Error 15");
    EXPECT_EXIT(compile(""), testing::ExitedWithCode(1), "Expression Parse Error 10");
}

TEST_F(Driver, EvaluationFailuresAreSectionErrorsWithPrefixCodeAndText) {
    ExpressionRecord* r = compile("x = 1 / zero;");
    // With a plain prefix the message starts with the section type, layer, start and end printed
    // with %f; the expected text is a regular expression, so the parentheses are escaped.
    EXPECT_EXIT(evaluateExpressionRecord(r, "place_object"), testing::ExitedWithCode(1),
                "image2 \\(3, 2.000000 -> 6.000000\\): place_object: Expression evaluation Error \\(20\\): "
                "x=1/zero;");
    ExpressionRecord* g = compile("g = asin(2);");
    EXPECT_EXIT(evaluateExpressionRecord(g, "efxGlow2: render_efxGlow2"), testing::ExitedWithCode(1),
                "efxGlow2: render_efxGlow2: Expression evaluation Error \\(19\\): g=asin\\(2\\);");
}

TEST_F(Driver, EngineVariablesWithoutCamera) {
    // Without a camera the cam_ variables are all 0 except cam_target_z, which is 100.
    ExpressionRecord* r = compile("s = t + tend;");
    evaluateExpressionRecord(r, "test");
    EXPECT_EQ(r->error, 0);
    EXPECT_EQ(r->value, 5.5);
    const std::pair<const char*, double> expected[] = {
        {"t", 1.5},          {"tend", 4},         {"beat", 0.25},         {"fps", 59.5},
        {"cam_eye_x", 0},    {"cam_eye_y", 0},    {"cam_eye_z", 0},       {"cam_target_x", 0},
        {"cam_target_y", 0}, {"cam_target_z", 100}, {"cam_angle_x", 0},   {"cam_angle_y", 0},
        {"cam_angle_z", 0},  {"vpWidth", 640},    {"vpHeight", 400},      {"rttWidth", 512},
        {"rttHeight", 256}};
    for (auto& e : expected) EXPECT_EQ(get(r, e.first), e.second) << e.first;
}

TEST_F(Driver, EngineVariablesFollowTheActiveCameraFromFrameToFrame) {
    ExpressionRecord* r = compile("z = cam_eye_z; tz = cam_target_z;");
    activeCamera = &camera;
    evaluateExpressionRecord(r, "test");
    EXPECT_EQ(get(r, "cam_eye_x"), 1);
    EXPECT_EQ(get(r, "cam_eye_y"), 2);
    // 0.1f widened to double is not equal to the double 0.1, so the float value itself is
    // expected.
    EXPECT_EQ(get(r, "z"), (double)0.1f) << "the camera's float, widened";
    EXPECT_EQ(get(r, "cam_target_x"), 4);
    EXPECT_EQ(get(r, "cam_target_y"), 5);
    EXPECT_EQ(get(r, "tz"), -100);
    EXPECT_EQ(get(r, "cam_angle_x"), 7);
    EXPECT_EQ(get(r, "cam_angle_y"), 8);
    EXPECT_EQ(get(r, "cam_angle_z"), 9);

    // Next frame: no camera section ran before this one, and the clock moved.
    activeCamera = nullptr;
    section.runTime = 2.5f;
    dkernel.beat = 0.75f;
    dviewport.viewportWidth = 800;
    evaluateExpressionRecord(r, "test");
    EXPECT_EQ(get(r, "z"), 0);
    EXPECT_EQ(get(r, "tz"), 100);
    EXPECT_EQ(get(r, "cam_eye_x"), 0);
    EXPECT_EQ(get(r, "t"), 2.5);
    EXPECT_EQ(get(r, "beat"), 0.75);
    EXPECT_EQ(get(r, "vpWidth"), 800);
}

TEST_F(Driver, AssigningAnEngineVariableLastsOneEvaluation) {
    // t = 5 changes t only for the rest of this evaluation; the next one starts again from runTime
    // 1.5, as the second pass shows.
    ExpressionRecord* r = compile("before = t; t = 5; after = t;");
    for (int frame = 0; frame < 2; frame++) {
        evaluateExpressionRecord(r, "test");
        EXPECT_EQ(get(r, "before"), 1.5) << frame;
        EXPECT_EQ(get(r, "after"), 5) << frame;
    }
}

TEST_F(Driver, EveryRecordHasItsOwnVariables) {
    // a's x goes 1, 2, 3 over three evaluations, while b's x is its own variable and reads 0.
    ExpressionRecord* a = compile("x = x + 1;");
    ExpressionRecord* b = compile("y = x;");
    for (int i = 0; i < 3; i++) evaluateExpressionRecord(a, "a");
    evaluateExpressionRecord(b, "b");
    EXPECT_EQ(get(a, "x"), 3) << "kept from one evaluation to the next";
    EXPECT_EQ(get(b, "y"), 0);
}

TEST_F(Driver, OutputsInputsAndNamesTheTextNeverMentions) {
    ExpressionRecord* r = compile("u = (x + 1) / 2; v = onlyRead;");
    // The input is created when the text never mentions it, and asking again returns the same
    // address, so a caller can keep the pointer.
    double* x = expressionInputAddress(r, "x");
    double* p = expressionInputAddress(r, "p");  // not in the text: created for the caller
    ASSERT_NE(x, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(x, expressionInputAddress(r, "x"));
    *x = 3;
    evaluateExpressionRecord(r, "test");
    double* u = expressionVariableAddress(r, "u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(*u, 2);
    EXPECT_EQ(get(r, "v"), 0);

    double dest = 42;
    // tx is neither in the text nor requested as an input: the lookup leaves dest at 42, and
    // expressionVariableAddress returns null without creating it and stores EXPR_NOT_FOUND in
    // r->error.
    EXPECT_EQ(getValue(r->variables, "tx", &dest), EXPR_NOT_FOUND);
    EXPECT_EQ(dest, 42);
    EXPECT_EQ(expressionVariableAddress(r, "tx"), nullptr);
    EXPECT_EQ(r->error, EXPR_NOT_FOUND);
}

TEST_F(Driver, RunawayForLoopsEndWithAnErrorInsteadOfHanging) {
    // The loop makes 600000 passes, i from 0 to 599999, and succeeds both times, so the pass limit
    // is above that and starts again with each evaluation; the last body value is 599999.
    ExpressionRecord* ok = compile("n = for(i = 0, below(i, 600000), i = i + 1, i);");
    evaluateExpressionRecord(ok, "test");  // the pass budget is per evaluation
    evaluateExpressionRecord(ok, "test");
    EXPECT_EQ(get(ok, "n"), 599999);
    // Condition 1 never turns false, so the pass limit ends the evaluation with code 22, reported
    // under the prefix "test".
    ExpressionRecord* r = compile("n = for(i = 0, 1, i = i + 1, i);");
    EXPECT_EXIT(evaluateExpressionRecord(r, "test"), testing::ExitedWithCode(1),
                "test: Expression evaluation Error \\(22\\)");
}
