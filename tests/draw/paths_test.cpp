// The buffered drawing paths against the per-vertex immediate ones they
// replace: every render mode, geometry that moves or changes shape, a new GL
// context, particles. Same pixels within the reference-frame tolerance.
#include "draw_fixture.h"

#include "graphics/rendertarget.h"
#include "sections/particle_system.h"

using namespace drawtest;

namespace {

std::string writeShader(const char* name, const char* text) {
    std::string path = std::string("/tmp/vorlant_draw_") + std::to_string(getpid()) + "_" + name;
    FILE* f = fopen(path.c_str(), "w");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
    return path;
}

// Programs that show their inputs as colours, so that a missing or shifted
// stream changes the picture.
int inputsProgram(bool tangents) {
    const char* vertex = tangents ? "attribute vec3 rm_Binormal;\nattribute vec3 rm_Tangent;\n"
                                    "void main() { gl_FrontColor = vec4(abs(rm_Binormal), 1.0) * 0.6 + "
                                    "vec4(abs(rm_Tangent), 0.0) * 0.4;\n"
                                    "gl_Position = ftransform(); }\n"
                                  : "void main() { gl_FrontColor = vec4(abs(gl_Normal.xy), "
                                    "fract(gl_MultiTexCoord0.x), 1.0);\n"
                                    "gl_Position = ftransform(); }\n";
    std::string v = writeShader(tangents ? "t.vert" : "n.vert", vertex);
    std::string f = writeShader("c.frag", "void main() { gl_FragColor = gl_Color; }\n");
    int index = glslshad_load(v.c_str(), f.c_str());
    glslshad_upload(index);
    if (tangents) {
        // Generic attribute 0 would stand for the position in immediate mode.
        glslshad_bind(index);
        GLuint program = (GLuint)glslshad_current();
        glBindAttribLocation(program, 1, "rm_Binormal");
        glBindAttribLocation(program, 2, "rm_Tangent");
        glLinkProgram(program);
        glUseProgramObjectARB(0);
        glslshad_forget_current();
    }
    unlink(v.c_str());
    unlink(f.c_str());
    return index;
}

Image drawLayer(Scene* scene, const Layer& layer, bool immediate) {
    layers_set_immediate(immediate);
    DrawTest::clear();
    layers_draw(scene, &layer, 0);
    return DrawTest::readBack();
}

// Both paths of one layer must agree, and draw something.
void expectSamePicture(Scene* scene, const Layer& layer, const std::string& what) {
    Image old = drawLayer(scene, layer, true);
    Image buffered = drawLayer(scene, layer, false);
    EXPECT_GT(litPixels(old), 40u) << what << ": the case draws too little to tell the paths apart";
    EXPECT_TRUE(closeImages(buffered, old)) << what;
    if (getenv("DRAW_DUMP")) {
        for (int k = 0; k < 2; k++) {
            std::string name = "/tmp/draw_" + what + (k ? "_new.ppm" : "_old.ppm");
            FILE* f = fopen(name.c_str(), "wb");
            fprintf(f, "P6 %d %d 255\n", SIZE, SIZE);
            fwrite((k ? buffered : old).rgb.data(), 1, (size_t)SIZE * SIZE * 3, f);
            fclose(f);
        }
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << what;
}

// The first lit draw in a context shows transparent faces in the material
// before theirs on this driver, whichever path draws it: one lit draw first
// keeps that out of the comparisons.
void warmUp(Scene* scene) {
    Layer layer = {};
    layer.mode = LAYER_SHADED;
    layer.line_width = 1;
    drawLayer(scene, layer, true);
}

class DrawPaths : public DrawTest {};

}  // namespace

TEST_F(DrawPaths, EveryRenderModeDrawsTheSamePictureFromBuffers) {
    int texture = checker(8, 8, TEX_MODULATE);
    int strip = checker(8, 1, TEX_MODULATE | TEX_1D | TEX_LINEAR);
    Scene* scene = makeScene(12, texture);
    warmUp(scene);
    int normalsProgram = inputsProgram(false), tangentsProgram = inputsProgram(true);
    struct Case {
        int mode;
        float lineWidth;
        bool blend;       // ONE ONE over what the layer finds
        int texture;
        int program;      // -1: none
        bool turned;      // seen from behind
    } cases[] = {
        {LAYER_VERTEXES, 3, false, 0, -1, false},      {LAYER_WIREFRAME, 2, false, 0, -1, false},
        {LAYER_COLOR, 1, false, 0, -1, false},         {LAYER_FLAT, 1, false, 0, -1, false},
        {LAYER_SHADED, 1, false, 0, -1, false},        {LAYER_SHADED, 1, true, 0, -1, false},
        {LAYER_NORMALS, 2, false, 0, -1, false},       {LAYER_TEXTURE, 1, false, 0, -1, false},
        {LAYER_ENVIRONMENT, 1, false, texture, -1, false}, {LAYER_CELL, 1, false, strip, -1, false},
        {LAYER_OUTLINE, 3, false, 0, -1, true},       {LAYER_BUMP, 1, false, texture, -1, false},
        {LAYER_GLSL, 1, false, 0, normalsProgram, false}, {LAYER_BINORMAL, 1, false, 0, tangentsProgram, false},
    };
    for (const Case& c : cases) {
        Layer layer = {};
        layer.mode = c.mode;
        layer.line_width = c.lineWidth;
        layer.cull_mode = GL_BACK;
        layer.texture = c.texture;
        layer.color[0] = layer.color[1] = layer.color[2] = layer.color[3] = 1;
        if (c.blend) {
            layer.blend_on = 1;
            layer.blend_src = GL_ONE;
            layer.blend_dst = GL_ONE;
        }
        if (c.program >= 0) glslshad_bind(c.program);
        glPushMatrix();
        if (c.turned) glRotatef(180, 0, 1, 0);
        expectSamePicture(scene, layer, std::string("mode ") + std::to_string(c.mode));
        glPopMatrix();
        if (c.program >= 0) {
            glUseProgramObjectARB(0);
            glslshad_forget_current();
        }
    }
    scene_free(scene);
}

// Wireframe lines drawn twice where faces share an edge: the immediate path
// draws each face's outline, so under additive blending a shared edge shows
// brighter than a border edge. The buffered path must light the same pixels
// with the same sums, exactly (8 bits per channel leave no rounding between
// them), for meshes of triangles and of triangles and quads.
TEST_F(DrawPaths, WireframeLightsSharedEdgesAsTheFacesDrawThem) {
    struct Case {
        const char* what;
        bool trianglesOnly;
        float lineWidth;
        int blendSrc, blendDst;
        float alpha;
        bool depthTest;   // as objects draw (layers test with GL_LEQUAL); off, every line adds
    } cases[] = {
        {"triangles, ONE ONE", true, 1, GL_ONE, GL_ONE, 1, true},
        {"triangles, ONE ONE, 2 pixels wide", true, 2, GL_ONE, GL_ONE, 1, true},
        {"triangles, SRC_ALPHA ONE", true, 1, GL_SRC_ALPHA, GL_ONE, 0.4f, true},
        {"triangles and quads, ONE ONE", false, 1, GL_ONE, GL_ONE, 1, true},
        {"triangles, ONE ONE, no depth test", true, 1, GL_ONE, GL_ONE, 1, false},
        {"triangles and quads, no depth test", false, 1, GL_ONE, GL_ONE, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene* scene = makeScene(9, 0, c.trianglesOnly);
        Layer layer = {};
        layer.mode = LAYER_WIREFRAME;
        layer.line_width = c.lineWidth;
        layer.color[0] = 0.3f, layer.color[1] = 0.5f, layer.color[2] = 0.2f, layer.color[3] = c.alpha;
        layer.blend_on = 1;
        layer.blend_src = c.blendSrc;
        layer.blend_dst = c.blendDst;
        if (!c.depthTest) glDisable(GL_DEPTH_TEST);
        Image old = drawLayer(scene, layer, true);
        Image buffered = drawLayer(scene, layer, false);
        glEnable(GL_DEPTH_TEST);
        size_t differing = 0;
        int worst = 0;
        for (size_t i = 0; i < old.rgb.size(); i += 3) {
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs((int)old.rgb[i + k] - (int)buffered.rgb[i + k]));
            differing += d > 0;
            worst = std::max(worst, d);
        }
        printf("  %-36s %zu pixels differ, worst %d, %zu lit\n", c.what, differing, worst, litPixels(old));
        EXPECT_GT(litPixels(old), 400u);
        EXPECT_EQ(differing, 0u) << "worst " << worst;
        scene_free(scene);
    }
}

// objectShader2 and objectMorph move vertices and texture coordinates every
// frame and say so; a face list of another length is noticed unasked.
TEST_F(DrawPaths, BuffersFollowMovedAndReshapedGeometry) {
    int texture = checker(8, 8, TEX_MODULATE);
    Scene* scene = makeScene(10, texture);
    warmUp(scene);
    Layer shaded = {}, textured = {};
    shaded.mode = LAYER_SHADED;
    textured.mode = LAYER_TEXTURE;
    for (Layer* l : {&shaded, &textured}) {
        l->line_width = 1;
        for (float& c : l->color) c = 1;
    }
    drawLayer(scene, shaded, false);
    drawLayer(scene, textured, false);

    Mesh& grid = scene->meshes[0];
    for (int i = 0; i < grid.vertex_count; i++) {
        Vertex& v = grid.vertices[i];
        v.position[2] = 0.5f * v.position[0] * v.position[1];
        v.position[0] *= 0.8f;
        v.normal[0] = v.normal[1] = v.normal[2] = 0;
        v.face_weight = 0;
    }
    for (int f = 0; f < grid.face_count; f++)
        for (int c = 0; c < grid.faces[f].corner_count; c++) grid.faces[f].corners[c].u += 0.25f;
    model_compute_normals(scene);
    layers_scene_changed(scene);
    expectSamePicture(scene, shaded, "moved vertices");
    expectSamePicture(scene, textured, "moved texture coordinates");

    grid.face_count /= 2;
    expectSamePicture(scene, shaded, "half the faces");
    scene_free(scene);
}

// A window opened again has a new context: buffers made in the old one are
// gone and must be made again, never drawn from.
TEST_F(DrawPaths, AWindowOpenedAgainGetsNewBuffers) {
#ifdef VORLANT_SANITIZED
    // Closing the window unloads the driver, and LeakSanitizer can then no
    // longer name the module of the driver's own lifetime allocations.
    GTEST_SKIP() << "the driver is not unloaded under the leak checker";
#endif
    Scene* scene = makeScene(6, 0);
    Layer layer = {};
    layer.mode = LAYER_SHADED;
    layer.line_width = 1;
    for (float& c : layer.color) c = 1;
    warmUp(scene);
    Image before = drawLayer(scene, layer, false);
    closeVideo();
    dviewport.opened = false;
    openVideo();
    SetUp();
    warmUp(scene);
    Image after = drawLayer(scene, layer, false);
    EXPECT_GT(litPixels(after), 40u);
    EXPECT_TRUE(closeImages(after, before));
    expectSamePicture(scene, layer, "after reopening");
    scene_free(scene);
}

// Particles: unrotated ones share one draw, rotated ones have their own
// matrix, dead ones are skipped; the current colour afterwards is the last
// particle's, as when they were sent one by one.
TEST_F(DrawPaths, ParticlesDrawTheSameQuadsFromArrays) {
    ParticleSystem ps = {};
    const int count = 300;
    std::vector<Particle> particles(count);
    for (int i = 0; i < count; i++) {
        Particle& p = particles[i];
        p = {};
        double a = i * 0.37;
        p.position[0] = 0.7 * std::cos(a) * (i % 7) / 7.0;
        p.position[1] = 0.7 * std::sin(a) * (i % 5) / 5.0;
        p.position[2] = 0.1 * (i % 3);
        p.colour[0] = (i % 3) / 2.0, p.colour[1] = (i % 4) / 3.0, p.colour[2] = 0.5, p.colour[3] = 0.8;
        p.size = 0.03 + 0.01 * (i % 4);
        p.life = i % 11 == 0 ? 0 : 1;
        if (i % 13 == 0) p.rotation[2] = 30 + i;
        p.next = &particles[(i + 1) % count];
        p.previous = &particles[(i + count - 1) % count];
    }
    ps.head = &particles[0];
    ps.count = count;
    ps.spriteS = ps.spriteT = 1;
    ps.spriteTexture = 0;
    Image images[2];
    float colours[2][4];
    for (int immediate = 0; immediate < 2; immediate++) {
        layers_set_immediate(immediate);
        clear();
        glDisable(GL_TEXTURE_2D);
        particlesDraw(&ps);
        glEnable(GL_TEXTURE_2D);
        glGetFloatv(GL_CURRENT_COLOR, colours[immediate]);
        images[immediate] = readBack();
    }
    EXPECT_GT(litPixels(images[1]), 400u);
    EXPECT_TRUE(closeImages(images[0], images[1]));
    for (int c = 0; c < 4; c++) EXPECT_FLOAT_EQ(colours[0][c], colours[1][c]) << c;
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}
