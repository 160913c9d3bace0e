// The texture table: decoding, downscaling, sharing, upload and the bind cache.

#include "graphics/cubemap.h"
#include "graphics/skybox.h"
#include "graphics/texture.h"
#include "graphics_support.h"
#include "kernel/kernel.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace gfxtest;

namespace {

// Registering at static initialisation makes every death test start a fresh process and removes
// the scratch directory when the parent ends; the pointer itself is not used again.
const testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new GraphicsEnvironment);

// Restores dkernel.playState at the end of the scope, so a test that switches to loading leaves
// later tests unaffected.
struct PlayStateGuard {
    int saved = dkernel.playState;
    ~PlayStateGuard() { dkernel.playState = saved; }
};

// Same for textureDetail, which several tests lower to force downscaling.
struct DetailGuard {
    int saved = textureDetail;
    ~DetailGuard() { textureDetail = saved; }
};

// Copies a conformance image into the scratch data directory.
std::string stage(const std::string& name) {
    // The copy is made once per scratch directory. The relative path works because scratchDir made
    // that directory the working directory.
    std::string target = "data/conf/" + name;
    if (!testsupport::fileExists(target)) testsupport::writeFile(target, testsupport::readFile(conformanceImage(name)));
    return target;
}

// Asks the driver which 2D texture is bound, independent of the table's bind cache.
GLint boundTexture2D() {
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    return name;
}

// Decoding needs no window.
class TextureFiles : public ::testing::Test {
protected:
    // Only the scratch directory is set up: these tests load files without opening a window.
    static void SetUpTestSuite() { scratchDir(); }
    // hopper.jpg serves as the marker that the conformance image set is present.
    void SetUp() override {
        if (!testsupport::fileExists(conformanceImage("hopper.jpg"))) GTEST_SKIP() << "no conformance images";
    }
};

class TextureUpload : public ::testing::Test {
protected:
    // Uploads need both the scratch directory and an open window.
    static void SetUpTestSuite() {
        scratchDir();
        ensureVideo();
    }
};

}  // namespace

// TGA and BMP files keep their BGR/BGRA byte order, while PCX and JPEG come back RGB; the
// greyscale JPEG still decodes to three components. tex_load alone never uploads: no OpenGL name,
// pixels still held and no memory counted.
TEST_F(TextureFiles, DecodedImagesKeepTheirSizeAndPixelOrder) {
    struct Case {
        const char* file;
        int width, height, components, format;
    } cases[] = {
        {"200x32_rgb_bl_raw.tga", 200, 32, 3, GL_BGR},   {"200x32_rgba_tl_rle.tga", 200, 32, 4, GL_BGRA},
        {"24bit.pcx", 435, 353, 3, GL_RGB},              {"hopper.jpg", 128, 128, 3, GL_RGB},
        {"hopper_gray.jpg", 128, 128, 3, GL_RGB},        {"rgb24.bmp", 127, 64, 3, GL_BGR},
    };
    for (const Case& c : cases) {
        int index = tex_load(stage(c.file).c_str(), 0);
        const Texture* t = tex_get(index);
        EXPECT_EQ(t->width, c.width) << c.file;
        EXPECT_EQ(t->height, c.height) << c.file;
        EXPECT_EQ(t->decoded_width, c.width) << c.file;
        EXPECT_EQ(t->components, c.components) << c.file;
        EXPECT_EQ(t->pixel_format, c.format) << c.file;
        EXPECT_EQ(t->gl_name, -1) << c.file;
        EXPECT_NE(t->pixels, nullptr) << c.file;
        EXPECT_EQ(t->memory_bytes, 0) << c.file;
    }
    // The first pixel of the 32-bit fixture, read back in its own byte order.
    std::vector<unsigned char> rgba = {10, 20, 30, 40, 50, 60, 70, 80};
    // The first pixel is written as R 10, G 20, B 30, A 40; the loader keeps the file's BGRA
    // order, so its first four bytes read 30, 20, 10, 40.
    writeTga32("data/two.tga", 2, 1, rgba);
    const Texture* t = tex_get(tex_load("data/two.tga", 0));
    ASSERT_EQ(t->pixel_format, GL_BGRA);
    EXPECT_EQ(std::vector<int>(t->pixels, t->pixels + 4), (std::vector<int>{30, 20, 10, 40}));
}

// Each rejected file must make tex_load exit with code 1 and exactly its message. EXPECT_EXIT runs
// it in a child, so the parent's table is untouched.
TEST_F(TextureFiles, RejectedImagesStopWithTheirMessage) {
    struct Case {
        const char* file;
        const char* message;
    } cases[] = {
        {"pal8.bmp", "^Error: Unsupported paletted texture 'data/conf/pal8\\.bmp'\n"},
        {"200x32_p_bl_raw.tga", "^Error: Unsupported paletted texture 'data/conf/200x32_p_bl_raw\\.tga'\n"},
        // Black and white: a two-entry grey palette.
        {"pil184.pcx", "^Error: Unsupported paletted texture 'data/conf/pil184\\.pcx' \\(greyscale images are not "
                       "supported: save as RGB\\)\n"},
        {"utc16.tga", "^Error: Unsupported format in 'data/conf/utc16\\.tga'\n"},
        {"top_right.tga", "^Error: Error loading 'data/conf/top_right\\.tga': Unsupported TGA format\n"},
    };
    for (const Case& c : cases) {
        std::string path = stage(c.file);
        EXPECT_EXIT(tex_load(path.c_str(), 0), testing::ExitedWithCode(1), c.message) << c.file;
    }
    // An unreadable JPEG and a missing file both report "Error loading"; the reason is matched
    // only as ".+".
    testsupport::writeFile("data/notanimage.jpg", "this is text, not a JPEG");
    EXPECT_EXIT(tex_load("data/notanimage.jpg", 0), testing::ExitedWithCode(1),
                "^Error: Error loading 'data/notanimage\\.jpg': .+\n");
    EXPECT_EXIT(tex_load("data/missing.tga", 0), testing::ExitedWithCode(1),
                "^Error: Error loading 'data/missing\\.tga': .+\n");
    // Headers that claim no columns or no rows decode to empty surfaces; the tall
    // one would need a downscale at the lowest detail.
    DetailGuard guard;
    // At detail 0 the size limit is 128 (see DetailSettingLimitsTheSize), so a height of 300 would
    // call for a downscale. The zero-width header must still be stopped with the empty-image
    // message.
    textureDetail = 0;
    testsupport::writeTgaFile("data/nocolumns.tga", 0, 300, 24, {});
    testsupport::writeTgaFile("data/norows.tga", 5, 0, 24, {});
    EXPECT_EXIT(tex_load("data/nocolumns.tga", 0), testing::ExitedWithCode(1),
                "^Error: Error loading 'data/nocolumns\\.tga': empty image of 0x300 pixels\n");
    EXPECT_EXIT(tex_load("data/norows.tga", 0), testing::ExitedWithCode(1),
                "^Error: Error loading 'data/norows\\.tga': empty image of 5x0 pixels\n");
}

namespace {

// An 8-bit image with a palette: a TGA of type 3 (greyscale, no palette in
// the file) or type 1 (colour map), or a BMP with a 256-entry colour table.
void writePalettedTga(const std::string& path, bool greyscale) {
    // The 18-byte TGA header starts zeroed, and byte 2 holds the image type.
    std::string out(18, '\0');
    out[2] = greyscale ? 3 : 1;
    if (!greyscale) {
        out[1] = 1;              // a colour map follows the header
        out[5] = 2;              // two entries
        out[7] = 24;             // of 24 bits (B, G, R)
        out += std::string("\x00\x00\xff\x00\xff\x00", 6);   // red, green
    }
    // Width 4 at byte 12 and height 4 at byte 14 (low bytes of little-endian fields), with 8 bits
    // per pixel at byte 16; the 16 index bytes follow.
    out[12] = 4;
    out[14] = 4;
    out[16] = 8;
    // Greyscale pixels are all 0x80; colour-mapped pixels all use entry 1, the green one.
    out += std::string(16, greyscale ? '\x80' : '\x01');
    testsupport::writeFile(path, out);
}

// A 14-byte file header, a 40-byte info header, a 256-entry palette of 4 bytes each and 16 pixel
// bytes make the 4x4 8-bit image; a 4-byte row needs no padding.
void writePalettedBmp(const std::string& path, bool greyscale) {
    auto le32 = [](std::string& s, unsigned v) {
        for (int i = 0; i < 4; i++) s.push_back((char)(v >> (8 * i)));
    };
    auto le16 = [](std::string& s, unsigned v) {
        s.push_back((char)v);
        s.push_back((char)(v >> 8));
    };
    std::string out = "BM";
    // The file size field: 14 + 40 + 1024 + 16 = 1094 bytes.
    le32(out, 14 + 40 + 1024 + 16);
    le32(out, 0);
    // Pixel data starts after both headers and the palette, at byte 1078.
    le32(out, 14 + 40 + 1024);
    // The fields in order are info header size, width, height, one plane and 8 bits per pixel.
    le32(out, 40);
    le32(out, 4);
    le32(out, 4);
    le16(out, 1);
    le16(out, 8);
    for (int i = 0; i < 6; i++) le32(out, i == 4 ? 256 : 0);   // no compression ... 256 colours used
    // In the greyscale palette every entry has B = G = R. In the colour palette G and R differ
    // from B for every entry but 0, so only the palette tells the two files apart.
    for (int i = 0; i < 256; i++) {
        out.push_back((char)i);                              // B
        out.push_back((char)(greyscale ? i : 255 - i));      // G
        out.push_back((char)(greyscale ? i : i / 2));        // R
        out.push_back(0);
    }
    // Every pixel uses index 0x40.
    out += std::string(16, '\x40');
    testsupport::writeFile(path, out);
}

}  // namespace

// A greyscale image reaches the table as a grey palette: the refusal keeps its
// text and says what to do; a colour palette keeps the text alone.
TEST_F(TextureFiles, GreyscaleImagesAreRefusedWithAHint) {
    // Both formats are written in both kinds, so the hint's presence depends only on whether the
    // palette is grey.
    writePalettedTga("data/grey.tga", true);
    writePalettedTga("data/mapped.tga", false);
    writePalettedBmp("data/grey.bmp", true);
    writePalettedBmp("data/mapped.bmp", false);
    const std::string hint = " \\(greyscale images are not supported: save as RGB\\)";
    struct {
        const char* file;
        std::string message;
    } cases[] = {
        {"data/grey.tga", "^Error: Unsupported paletted texture 'data/grey\\.tga'" + hint + "\n"},
        {"data/grey.bmp", "^Error: Unsupported paletted texture 'data/grey\\.bmp'" + hint + "\n"},
        {"data/mapped.tga", "^Error: Unsupported paletted texture 'data/mapped\\.tga'\n"},
        {"data/mapped.bmp", "^Error: Unsupported paletted texture 'data/mapped\\.bmp'\n"},
    };
    for (const auto& c : cases) EXPECT_EXIT(tex_load(c.file, 0), testing::ExitedWithCode(1), c.message) << c.file;
}

// While loading, a shared load finds an earlier record by name regardless of case, while an
// unshared load always gets its own record. Once playing, even shared loads read the file again.
TEST_F(TextureFiles, SharingByNameIgnoresCaseOnlyWhileLoading) {
    PlayStateGuard guard;
    writeCodedTga("data/Shared.tga", 4, 4);
    dkernel.playState = PLAY_LOADING;
    int first = tex_load("data/Shared.tga", 1);
    EXPECT_EQ(tex_load("DATA/shared.TGA", 1), first);   // matched by name, never opened
    EXPECT_NE(tex_load("data/Shared.tga", 0), first);   // a texture of its own
    dkernel.playState = PLAY_PLAYING;
    EXPECT_NE(tex_load("data/Shared.tga", 1), first);   // after loading every load reads the file again
}

// Only dimensions over the limit shrink. At detail 0 the limit is 128, at 1 it is 256, and at 2
// and above a width of 300 passes unchanged; out-of-range details clamp to the nearest end. The
// height of 40 never shrinks, and the decoded sizes always keep the file's 300x40.
TEST_F(TextureFiles, DetailSettingLimitsTheSize) {
    DetailGuard guard;
    writeCodedTga("data/wide.tga", 300, 40);
    struct Case {
        int detail, width, height;
    } cases[] = {
        {0, 128, 40}, {1, 256, 40}, {2, 300, 40}, {5, 300, 40},
        {-4, 128, 40},   // below the table: the smallest size
        {9, 300, 40},    // above it: the largest
    };
    for (const Case& c : cases) {
        textureDetail = c.detail;
        const Texture* t = tex_get(tex_load("data/wide.tga", 0));
        EXPECT_EQ(t->width, c.width) << "detail " << c.detail;
        EXPECT_EQ(t->height, c.height) << "detail " << c.detail;
        EXPECT_EQ(t->decoded_width, 300) << "detail " << c.detail;
        EXPECT_EQ(t->decoded_height, 40) << "detail " << c.detail;
    }
}

// Detail 1 limits both sides to 256, so 1024x300 shrinks to 256x256 and the decoded surface is
// released (nullptr).
TEST_F(TextureFiles, DownscaleTakesNearestPixels) {
    DetailGuard guard;
    textureDetail = 1;
    writeCodedTga("data/big.tga", 1024, 300);
    const Texture* t = tex_get(tex_load("data/big.tga", 0));
    ASSERT_EQ(t->width, 256);
    ASSERT_EQ(t->height, 256);
    EXPECT_EQ(t->decoded_width, 1024);
    EXPECT_EQ(t->decoded_height, 300);
    EXPECT_EQ(t->surface, nullptr);
    // Column j samples source column 2 + 4j; row i samples row i * 300 / 256.
    struct Sample {
        int row, column, sourceRow, sourceColumn;
    } samples[] = {{0, 0, 0, 2}, {255, 255, 298, 1022}, {100, 37, 117, 150}, {218, 64, 255, 258}};
    for (const Sample& s : samples) {
        // Rows are addressed with the table's row pitch rather than 256 * 3, so any row padding is
        // respected.
        const unsigned char* p = t->pixels + (size_t)s.row * tex_row_pitch(256, 3) + s.column * 3;
        // Bytes are blue, green, red (GL_BGR).
        int column = p[2] + 256 * (p[1] & 15), row = p[0] + 256 * (p[1] >> 4);
        EXPECT_EQ(row, s.sourceRow) << s.row << "," << s.column;
        EXPECT_EQ(column, s.sourceColumn) << s.row << "," << s.column;
    }
}

// The same limit check as for framebuffers: 256 records fill the table, and the 257th exits with
// code 1.
TEST_F(TextureFiles, TableHolds256Textures) {
    auto fill = [] {
        for (int i = tex_count(); i < TEX_TABLE_SIZE; i++) tex_init();
        tex_init();
    };
    EXPECT_EXIT(fill(), testing::ExitedWithCode(1), "^Error: Too many textures \\(limited to 256\\)\n");
}

// With mipmaps, the count adds every level down to, but not including, 1x1. For 256x64 RGBA that
// is 65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 8 = 87384; a 1x1 texture therefore counts 0.
// TEX_LINEAR counts the base level only. After upload the record holds an OpenGL name and no
// pixels, and the table's total grows by the same amount.
TEST_F(TextureUpload, MemoryCountFollowsTheMipmapChain) {
    struct Case {
        int width, height, format, components, flags;
        int bytes;
    } cases[] = {
        {256, 64, GL_RGBA, 4, 0, 87384},
        {256, 64, GL_RGBA, 4, TEX_LINEAR, 65536},
        {1, 1, GL_RGBA, 4, 0, 0},
        {1, 1, GL_RGBA, 4, TEX_LINEAR, 4},
        {4, 1, GL_RGB, 3, 0, 12 + 6},
    };
    for (const Case& c : cases) {
        long before = tex_total_memory();
        int index = tex_create(c.width, c.height, c.format, c.components);
        tex_set_flags(index, c.flags);
        tex_upload(index, 0);
        const Texture* t = tex_get(index);
        EXPECT_EQ(t->memory_bytes, c.bytes) << c.width << "x" << c.height << " flags " << c.flags;
        EXPECT_EQ(tex_total_memory() - before, c.bytes);
        EXPECT_NE(t->gl_name, -1);
        EXPECT_EQ(t->pixels, nullptr);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// Covers a non-power-of-two size, a power-of-two size, a 1D texture, clamping, clamp-to-edge and
// padded rows. Each must upload without an OpenGL error. Its minification filter must be GL_LINEAR
// under TEX_LINEAR and GL_LINEAR_MIPMAP_NEAREST otherwise, and its T wrap mode must equal the
// record's wrap.
TEST_F(TextureUpload, EveryUploadPathGivesAUsableTexture) {
    DetailGuard guard;
    textureDetail = 0;
    writeCodedTga("data/odd.tga", 200, 100);    // not a power of two
    writeCodedTga("data/pow.tga", 64, 32);
    writeCodedTga("data/narrow.tga", 2, 300);   // 2 x 128 after the downscale, rows padded
    struct Case {
        const char* file;
        int flags;
    } cases[] = {
        {"data/odd.tga", 0}, {"data/odd.tga", TEX_LINEAR}, {"data/pow.tga", 0},
        {"data/pow.tga", TEX_LINEAR | TEX_CLAMP}, {"data/pow.tga", TEX_1D | TEX_LINEAR},
        {"data/narrow.tga", TEX_LINEAR | TEX_CLAMP_TO_EDGE},
    };
    for (const Case& c : cases) {
        int index = tex_load(c.file, 0);
        tex_set_flags(index, c.flags);
        tex_upload(index, 0);
        const Texture* t = tex_get(index);
        ASSERT_NE(t->gl_name, -1) << c.file;
        EXPECT_EQ(t->pixels, nullptr);
        // The queries go to the target the flags chose; a TEX_1D texture is read from
        // GL_TEXTURE_1D.
        GLenum target = (c.flags & TEX_1D) ? GL_TEXTURE_1D : GL_TEXTURE_2D;
        tex_bind(index);
        GLint minFilter = 0, wrap = 0;
        glGetTexParameteriv(target, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(target, GL_TEXTURE_WRAP_T, &wrap);
        EXPECT_EQ(minFilter, (c.flags & TEX_LINEAR) ? GL_LINEAR : GL_LINEAR_MIPMAP_NEAREST) << c.file;
        EXPECT_EQ(wrap, t->wrap) << c.file;
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR) << c.file;
    }
    // Resets the cache so the next suite's first tex_bind is not skipped.
    tex_reset_bind_cache();
}

// During loading a second shared load of the same file returns the same record. Its upload
// rewrites the record's flags, but the OpenGL texture keeps the first upload's linear filter and
// clamping.
TEST_F(TextureUpload, SharedTextureKeepsItsFirstUpload) {
    PlayStateGuard guard;
    writeCodedTga("data/Brick.tga", 8, 8);
    dkernel.playState = PLAY_LOADING;
    int first = tex_load("data/Brick.tga", 1);
    tex_set_flags(first, TEX_LINEAR | TEX_CLAMP);
    tex_upload(first, 1);
    int second = tex_load("data/BRICK.tga", 1);
    ASSERT_EQ(second, first);
    tex_set_flags(second, 0);
    tex_upload(second, 1);
    const Texture* t = tex_get(first);
    EXPECT_EQ(t->flags, 0);   // the record took the second flags ...
    tex_reset_bind_cache();
    tex_bind(first);
    GLint minFilter = 0, wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_EQ(minFilter, GL_LINEAR);   // ... but OpenGL keeps the first upload's
    EXPECT_EQ(wrap, GL_CLAMP);

    // An unshared second upload has no pixels left to send: the texture stays.
    int name = t->gl_name;
    // The record's pixels were released by the first upload, so this unshared upload keeps the
    // existing OpenGL name.
    tex_upload(first, 0);
    EXPECT_EQ(tex_get(first)->gl_name, name);

    // Once playing, the same shared load yields a new record and a new OpenGL texture.
    dkernel.playState = PLAY_PLAYING;
    int later = tex_load("data/Brick.tga", 1);
    tex_upload(later, 1);
    EXPECT_NE(later, first);
    EXPECT_NE(tex_get(later)->gl_name, name);
}

// tex_bind skips the bind when the entry it last bound is asked for again, even if the driver's
// binding changed in between. The texture environment mode is remembered separately: TEX_MODULATE
// gives GL_MODULATE, otherwise GL_REPLACE.
TEST_F(TextureUpload, BindCacheSkipsRepeatedBinds) {
    int a = tex_create(4, 4, GL_RGB, 3), b = tex_create(4, 4, GL_RGB, 3);
    tex_set_flags(a, TEX_LINEAR | TEX_MODULATE);
    tex_set_flags(b, TEX_LINEAR);
    tex_upload(a, 0);
    tex_upload(b, 0);
    GLuint stranger = 0;
    // A texture made outside the table, bound directly, shows the skipped bind.
    glGenTextures(1, &stranger);

    tex_bind(a);
    EXPECT_EQ(boundTexture2D(), tex_get(a)->gl_name);
    glBindTexture(GL_TEXTURE_2D, stranger);   // behind the cache's back
    tex_bind(a);
    EXPECT_EQ(boundTexture2D(), (GLint)stranger);   // second bind skipped
    tex_reset_bind_cache();
    tex_bind(a);
    EXPECT_EQ(boundTexture2D(), tex_get(a)->gl_name);

    // The environment mode is cached on its own.
    GLint mode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_MODULATE);
    tex_bind(b);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_REPLACE);
    // The mode is changed behind the cache, so the next tex_bind(b) leaves GL_ADD in place until
    // the cache is reset.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_ADD);
    tex_bind(b);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_ADD);
    tex_reset_bind_cache();
    tex_bind(b);
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &mode);
    EXPECT_EQ(mode, GL_REPLACE);
    // Frees the outside texture and resets the cache so no later bind trusts the stale entry.
    glDeleteTextures(1, &stranger);
    tex_reset_bind_cache();
}

// Each face is 32x32 RGB, and a second call returns the same name without building a new map. At
// the centre of +X the direction is (16, 0.5, 0.5) of length about 16.016. That makes x 0.999, and
// (0.5 * 0.999 + 0.5) * 255 truncates to 254 rather than 255; on the negative face the same sum
// truncates to 0.
TEST_F(TextureUpload, NormalizationCubeMapPointsEachFaceOutward) {
    int name = cubemap_normalization();
    ASSERT_GT(name, 0);
    EXPECT_EQ(cubemap_normalization(), name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    // Centre texel (row 16, column 16): a = b = 0.5, so each face's axis
    // dominates; a byte near 255 is +1, near 0 is -1.
    struct Face {
        GLenum face;
        int axis, sign;
    } faces[] = {
        {GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, 1}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_X, 0, -1},
        {GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 1, 1}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 1, -1},
        {GL_TEXTURE_CUBE_MAP_POSITIVE_Z, 2, 1}, {GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 2, -1},
    };
    std::vector<unsigned char> texels(32 * 32 * 3);
    for (const Face& f : faces) {
        glGetTexImage(f.face, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        const unsigned char* centre = &texels[(16 * 32 + 16) * 3];
        EXPECT_EQ(centre[f.axis], f.sign > 0 ? 254 : 0) << std::hex << f.face;
    }
    // +X, row 0, column 31: a = -15.5, b = 15.5; direction (16, 15.5, -15.5).
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    const unsigned char* corner = &texels[31 * 3];
    float length = std::sqrt(16.0f * 16 + 15.5f * 15.5f * 2);
    EXPECT_EQ(corner[0], (int)((0.5f * 16 / length + 0.5f) * 255));
    EXPECT_EQ(corner[1], (int)((0.5f * 15.5f / length + 0.5f) * 255));
    EXPECT_EQ(corner[2], (int)((-0.5f * 15.5f / length + 0.5f) * 255));
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
}

// A null path loads nothing. During loading, the skybox's image is shared by name, so a
// case-changed load returns its texture, and all faces use that one texture. Its flags read 5
// before upload and 3 after. Two draws, with and without an eye position, must leave depth writes
// on and the modelview stack as deep as before.
TEST_F(TextureUpload, SkyboxSharesItsImageAndRestoresDepthWrites) {
    PlayStateGuard guard;
    dkernel.playState = PLAY_LOADING;
    EXPECT_EQ(skybox_load(nullptr), nullptr);
    writeCodedTga("data/sky.tga", 16, 16);
    Skybox* box = skybox_load("data/sky.tga");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(tex_load("data/SKY.tga", 1), box->texture);
    EXPECT_EQ(tex_get(box->texture)->flags, 5);
    for (const SkyboxFace& f : box->faces) EXPECT_EQ(f.texture, box->texture);
    skybox_upload(box);
    EXPECT_EQ(tex_get(box->texture)->flags, 3);
    EXPECT_NE(tex_get(box->texture)->gl_name, -1);

    GLint depthBefore = 0, depthAfter = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);
    float eye[3] = {1, 2, 3};
    skybox_draw(box, eye, -1);
    skybox_draw(box, nullptr, 3);
    GLboolean depthWrites = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
    EXPECT_TRUE(depthWrites);
    EXPECT_EQ(depthAfter, depthBefore);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    // The test owns the returned skybox and frees it with delete.
    delete box;
}
