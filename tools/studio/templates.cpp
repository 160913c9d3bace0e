// tools/studio/templates.cpp: a valid minimal text for each of the 48 section types
// Owns:     the texts with their file placeholders, the search for files to put in them
// Not here: the menu itself (web/studio.js)

#include "templates.h"

#include "workdir.h"

#include "platform/platform.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

// ---- constants and types ----

namespace {

// {image} {model} {modeldir} {modelname} {layer} {vert} {frag} {music} are
// replaced by files of the demo (stock ones under data/studio/ for models and
// layer files when it has none); splines are stock ones, each with the
// channels its type reads. Every text loads as it stands.
const char* const TEMPLATES[][2] = {
    {"loading", "param 1 1 1 0.8  0.2 0.1 0.8 0.12  1 1 1 1  0.19 0.09 0.81 0.13  0.002\nstring {image}\nstring {image}\n"},
    {"efxRepeat", "param 2 0.5 0\nstring efxInverse\n"},
    {"efxAccum", "param 2 0.5 0\n"},
    {"efxBlackWhite", "param 0 1\n"},
    {"efxBoxBlur", "param 4\n"},
    {"efxColor", "param 1 1 1\n"},
    {"efxDeform", "param 4 32 32\n"},
    {"efxFader", "param 0 0 0 0  0 0 0 1\n"},
    {"efxFog", "param 0.5 0.5 0.6 1  0  50 400\n"},
    {"efxGlow", "param 0.4 0.4 0.4  4  8\n"},
    {"efxGlow2", "string red=0.5;\nstring green=red;\nstring blue=red;\nstring accumulation=4;\nstring radius=4;\n"},
    {"efxHighPassFilter", "string red=0.3;green=0.3;blue=0.3;\nstring accum=4;\n"},
    {"efxInverse", ""},
    {"efxMotionBlur", "param 0.8 0.8\n"},
    {"efxMotionBlurAccum", "; loads only when the configuration has gl_accum 1\nparam 0.5\n"},
    {"efxRadialBlur", "param 8 0  0.3 0.3  0.02 0.05  0.5 0.5 0.5 0.5\n"},
    {"efxRadialBlur2", "string iterations=6;\nstring alpha=0.3;\nstring separation=0.05;\nstring originX=0;\nstring originY=0;\n"},
    {"efxRadialGlow", "param 0.4 0.4 0.4  4  6  0  0.3 0.3  0.02 0.05  0.5 0.5 0.5 0.5\n"},
    {"efxRenderMesh", "param 2 1 1\n"},
    {"efxRenderMesh2", "string u=(x+1)/2+0.02*sin(t*3+y*8);v=(y+1)/2;\nstring red=1;green=1;blue=1;alpha=1;\n"},
    {"efxSwirl", "param 0 1 1\nspline data/studio/swirl.spl\n"},
    {"efxViewport", "spline data/studio/viewport.spl\nspline data/studio/viewport_fill.spl\n"},
    {"background", "string {image}\n"},
    {"camera", "param 0\nspline data/studio/orbit.spl\n"},
    {"camera2", "string posX=0;posY=0;posZ=100;\nstring angX=0;angY=0;angZ=0;\nstring lookX=0;lookY=0;lookZ=0;\n"
                "string fov=60;zNear=1;\nstring zFar=2000;\nstring roll=0;\n"},
    {"camera3", "param 0\nstring posX=0;posY=0;posZ=100;\nstring angX=0;angY=0;angZ=0;\nstring lookX=0;lookY=0;lookZ=0;\n"
                "string fov=60;zNear=1;\nstring zFar=2000;\nstring roll=0;\n"},
    {"image", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {image}\nspline data/studio/spin.spl\n"},
    {"image2", "string {image}\nstring w=w0;h=h0;\nstring tx=0;ty=0;tz=-300;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"},
    {"image2D", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {image}\n"},
    {"imageMatrix", "param 4 0 0 1 0\nstring {image}\nspline data/studio/matrix_first.spl\nspline data/studio/matrix_step.spl\n"},
    {"imagePart", "param 0 1\nstring {image}\nspline data/studio/reveal.spl\n"},
    {"light", "param 1\nspline data/studio/light_colour.spl\nspline data/studio/light_direction.spl\n"},
    {"macroBox", "param 3 0.5 0.5 0 1 0\nstring {image}\n"},
    {"objectExtruder", "param 0 0 0 0 0 0\nstring {modeldir}\nstring {modelname}\nstring {layer}\nstring step=0.1;\n"
                       "string a=0;\nstring b=0;\nstring c=0;\n"},
    {"objectMorph", "param 0 2\nstring {model}\nstring {model}\nstring {layer}\nstring {modeldir}\n"},
    {"objectShader", "param 0\nstring {modeldir}\nstring {modelname}\nstring {layer}\nstring default\n"
                     "string tx=0;ty=0;tz=0;\nstring rx=0;ry=t*30;rz=0;\nstring sx=1;sy=1;sz=1;\n"
                     "string tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"},
    {"objectShader2", "param 0\nstring {modeldir}\nstring {modelname}\nstring {layer}\nstring x=x0;y=y0;\n"
                      "string z=z0;\nstring u=u0;v=v0;\nstring tx=0;ty=0;tz=0;\nstring rx=0;ry=t*30;rz=0;\nstring sx=1;sy=1;sz=1;\n"},
    {"particleMatrix2", "blend SRC_ALPHA ONE\nparam 0 1\nstring {model}\nstring rate=100;initialParticles=50;\n"
                        "string x=px;y=py+age;z=pz;\nstring red=1;green=1;blue=1;alpha=1-age/3;\nstring size=2;life=1-age/3;\n"
                        "string rx=0;ry=0;\nstring rz=0;\nstring tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"},
    {"particleTex2", "blend SRC_ALPHA ONE\nparam 0 1 100\nstring {image}\nstring rate=100;initialParticles=50;\n"
                     "string x=px;y=py+age;z=0;\nstring red=r0;green=g0;blue=b0;alpha=1-age/3;\nstring size=2;life=1-age/3;\n"
                     "string rx=0;ry=0;\nstring rz=0;\nstring tx=0;ty=0;tz=0;\nstring rx=0;ry=0;rz=0;\nstring sx=0.3;sy=0.3;sz=0.3;\n"},
    {"ray", "param 1 12\nspline data/studio/ray.spl\nspline data/studio/ray_colour.spl\n"},
    {"sound", "string {music}\n"},
    {"saveBuffer", "param 3 1 1\n"},
    {"renderBuffer", "param 3 0 0 1\n"},
    {"fbobind", "param 0 1 1\n"},
    {"fbounbind", "param 0 0\n"},
    {"renderFbo", "param 0 0 0 1\n"},
    {"glslshaderbind", "string {vert}\nstring {frag}\n"},
    {"glslshaderunbind", ""},
};

// Files a template may name that a demo need not have. They are written into
// DIR/data/studio/ when a section naming them is added.
const char* const STOCK[][2] = {
    {"swirl.spl", "; centre x, centre y, radius, strength (radians per unit)\n0.5 0.5 0.45 0\n0.5 0.5 0.45 4\n0.5 0.5 0.45 8\n"},
    {"viewport.spl", "; viewport x, y, width, height as fractions of the window\n0 0 1 1\n0.1 0.1 0.6 0.6\n0.45 0.3 0.5 0.5\n"},
    {"viewport_fill.spl", "; fill colour of the viewport RGBA\n0.2 0.1 0.3 1\n"},
    {"orbit.spl", "; camera circling the origin: position xyz, angles xyz, target xyz, fov, near, far\n"
                  "0 10 46 0 0 0 0 0 0 60 1 500\n24 12 39 0 0 0 0 0 0 60 1 500\n40 10 22 0 0 0 0 0 0 60 1 500\n"
                  "46 6 0 0 0 0 0 0 0 60 1 500\n39 2 -24 0 0 0 0 0 0 60 1 500\n"},
    {"spin.spl", "; scale xyz, rotation xyz (degrees), translation xyz\n0.25 0.25 0.25 0 0 0 0 0 0\n"
                 "0.35 0.35 0.35 0 60 30 0 0 0\n0.45 0.45 0.45 0 180 90 0 0 0\n"},
    {"matrix_first.spl", "; first copy: scale xyz, rotation xyz (degrees), translation xyz\n0.5 0.5 0.5 0 0 0 0 0 0\n"},
    {"matrix_step.spl", "; step before each next copy: scale xyz, rotation xyz (degrees), translation xyz\n"
                        "0.9 0.9 0.9 0 0 10 12 0 0\n0.92 0.92 0.92 0 0 25 14 4 0\n0.88 0.88 0.88 0 20 40 16 6 0\n"},
    {"reveal.spl", "; scale xyz, rotation xyz (degrees), translation xyz\n0.16 0.16 0.16 0 0 0 0 0 0\n"},
    {"light_colour.spl", "; ambient rgb, diffuse rgb, specular rgb\n0 0 0 1 0.3 0.1 0.2 0.2 0.2\n0 0 0 0.2 0.5 1 0.2 0.2 0.2\n"},
    {"light_direction.spl", "; direction xyz in the camera's space\n-1 1 1\n1 1 1\n1 -1 1\n"},
    {"ray.spl", "; start xyz, end xyz, jitter, line width, refresh probability, ray count\n"
                "0 -18 0 -30 20 0 3 2 0.5 6\n0 -18 0 30 20 0 6 3 0.5 10\n"},
    {"ray_colour.spl", "; colour rgb\n0.4 0.6 1\n1 0.6 0.3\n"},
    {"shaded.lay", "; lit, smooth normals\n{\nmode shaded\ncolor 0.9 0.7 0.3 1\ncullface back\n}\n"},
};
// Paths are relative to the demo directory; the trailing slash lets a file name be appended
// directly, and keeps the slash on the directory part when tpl_list splits the stock model's path.
const char STOCK_DIR[] = "data/studio/";
// The model is not in STOCK because its bytes are built by cubeModel; tpl_provide adds it with an
// empty text and builds it only when it is written.
const char STOCK_MODEL[] = "cube.3ds";

// ---- static helpers: the stock cube ----

void put16(std::string& out, unsigned v) {
    // Little-endian, low byte first: 24 is written as 0x18 0x00.
    out += (char)(v & 0xff);
    out += (char)((v >> 8) & 0xff);
}

// Four bytes, least significant first: 3 becomes 03 00 00 00.
void put32(std::string& out, unsigned long v) {
    for (int i = 0; i < 4; i++) out += (char)((v >> (8 * i)) & 0xff);
}

// memcpy copies the float's bit pattern into an integer without a pointer cast, so the float is
// written as the same four little-endian bytes as an integer.
void putFloat(std::string& out, float f) {
    uint32_t bits;
    memcpy(&bits, &f, sizeof bits);
    put32(out, bits);
}

// A 2-byte id, then a 4-byte length that counts the 6-byte header as well as the data. A 3-byte
// colour gives a chunk of length 9. Chunks nest by passing one chunk's output as another's data.
std::string chunk(unsigned id, const std::string& data) {
    std::string out;
    put16(out, id);
    put32(out, 6 + data.size());
    return out + data;
}

// A cube of side 20 with texture coordinates, one mesh, one material.
std::string cubeModel() {
    // Corners are given as signs of a unit cube, four per face, ordered around the face so that
    // the triangles (0,1,2) and (0,2,3) cover it.
    static const int FACES[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},     {{1, -1, -1}, {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1}},
        {{-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}, {-1, 1, -1}}, {{1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {1, 1, 1}},
        {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},     {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
    };
    // The same four coordinates are used for every face, so each face shows the whole image.
    static const float UV[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Vertices are not shared between faces, so each face has its own texture coordinates: 6×4 =
    // 24 vertices, 24 coordinate pairs and 12 triangles. Each list starts with its 16-bit count.
    std::string verts, uvs, faces;
    put16(verts, 24);
    put16(uvs, 24);
    put16(faces, 12);
    for (int f = 0; f < 6; f++) {
        for (int k = 0; k < 4; k++) {
            const int* p = FACES[f][k];
            // Stored as (x, -z, y): the engine turns it back.
            putFloat(verts, 10.0f * p[0]);
            // Scaling by 10 spans -10 to 10, giving a side of 20. The corner (1,-1,1) is written
            // as (10,-10,-10).
            putFloat(verts, -10.0f * p[2]);
            putFloat(verts, 10.0f * p[1]);
            putFloat(uvs, UV[k][0]);
            putFloat(uvs, UV[k][1]);
        }
        // b is the index of the face's first vertex. For face 2, b is 8 and the triangles are
        // (8,9,10) and (8,10,11).
        unsigned b = (unsigned)f * 4;
        unsigned tri[2][3] = {{b, b + 1, b + 2}, {b, b + 2, b + 3}};
        for (auto& t : tri) {
            for (unsigned i : t) put16(faces, i);
            // Each triangle record is four 16-bit words: its three indices, then this word.
            put16(faces, 7);
        }
    }
    // The name carries its terminating zero byte (size 5). The same string is used for the object
    // and for the material, and the face list below refers to the material by that name.
    std::string name = std::string("cube") + '\0';
    // The material's face list is the name, the count 12, then every triangle index 0–11, so the
    // single material covers the whole cube.
    std::string list = name;
    put16(list, 12);
    for (unsigned i = 0; i < 12; i++) put16(list, i);
    // The material list is nested inside the faces chunk, after the triangle records.
    faces += chunk(0x4130, list);
    std::string mesh = chunk(0x4110, verts) + chunk(0x4140, uvs) + chunk(0x4120, faces);
    std::string object = chunk(0x4000, name + chunk(0x4100, mesh));
    // Each colour is three bytes, each from 0 to 255, in a chunk of its own. The material then
    // wraps each colour in a further chunk.
    auto colour = [](int r, int g, int b) { return chunk(0x0011, std::string{(char)r, (char)g, (char)b}); };
    // The shine is a single 16-bit value, 30, which is nested two chunks deep below.
    std::string shine;
    put16(shine, 30);
    std::string material = chunk(0xA000, name) + chunk(0xA010, colour(40, 40, 50)) +
                           chunk(0xA020, colour(230, 180, 80)) + chunk(0xA030, colour(255, 255, 255)) +
                           chunk(0xA040, chunk(0x0030, shine));
    std::string version;
    put32(version, 3);
    // The outer chunk wraps everything, so its length field equals the size of the whole returned
    // string.
    return chunk(0x4D4D, chunk(0x0002, version) + chunk(0x3D3D, chunk(0xAFFF, material) + object));
}

// The static_assert stops the build if the table no longer holds 48 entries, the count that the
// header's comments and tpl_known_type's callers rely on.
const int TEMPLATE_COUNT = (int)(sizeof TEMPLATES / sizeof TEMPLATES[0]);
static_assert(sizeof TEMPLATES / sizeof TEMPLATES[0] == 48, "one text per section type");

// ---- static helpers ----

std::string extensionOf(const std::string& name) {
    // The last dot is used, so "a.b.TGA" gives "tga". A name without a dot gives "", which matches
    // no kind.
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string e = name.substr(dot + 1);
    // Lower-casing makes "Photo.JPG" count as an image. The cast to unsigned char keeps tolower's
    // argument in range for bytes above 0x7f.
    for (char& c : e) c = (char)tolower((unsigned char)c);
    return e;
}

// The first file (in name order, depth first) of each kind under data/.
void findFiles(const std::string& demoDir, const std::string& relative, std::map<std::string, std::string>& found,
               int depth) {
    // data itself is depth 0, so directories nested more than eight levels below it are not
    // searched.
    if (depth > 8) return;
    std::vector<std::string> names;
    platform_list_directory((demoDir + "/" + relative).c_str(), names);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; }),
                names.end());
    // Sorting makes "first" repeatable. It is byte order, so "B.tga" comes before "a.tga".
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string path = relative + "/" + n;
        PlatformFileKind onDisk = platform_file_kind((demoDir + "/" + path).c_str());
        // An entry that cannot be found when probed, for example one removed since the listing, is
        // skipped.
        if (onDisk == PLATFORM_MISSING) continue;
        if (onDisk == PLATFORM_DIRECTORY) {
            // The fonts directory is never searched, so an image inside it is never chosen.
            if (n != "fonts") findFiles(demoDir, path, found, depth + 1);
            continue;
        }
        std::string e = extensionOf(n), kind;
        if (e == "tga" || e == "jpg" || e == "jpeg" || e == "bmp" || e == "pcx") kind = "image";
        else if (e == "3ds") kind = "model";
        else if (e == "spl") kind = "spline";
        else if (e == "lay") kind = "layer";
        else if (e == "vert") kind = "vert";
        else if (e == "frag") kind = "frag";
        else if (e == "wav" || e == "ogg" || e == "flac" || e == "mp3") kind = "music";
        // The first file found of a kind is kept. Subdirectories are searched when they are
        // reached in sorted order, so data/a/x.tga wins over data/b.tga.
        if (!kind.empty() && !found.count(kind)) found[kind] = path;
    }
}

}  // namespace

// ---- public ----

std::vector<std::pair<std::string, std::string>> tpl_list(const std::string& demoDir) {
    // The keys are kind names, and they double as placeholder names in the templates.
    std::map<std::string, std::string> found;
    findFiles(demoDir, "data", found, 0);
    // Only model and layer have stock fallbacks. image, music, vert and frag stay missing when the
    // demo has none.
    if (!found.count("model")) found["model"] = std::string(STOCK_DIR) + STOCK_MODEL;
    if (!found.count("layer")) found["layer"] = std::string(STOCK_DIR) + "shaded.lay";
    {
        // For "data/studio/cube.3ds", modeldir is "data/studio/" and modelname is "cube.3ds". The
        // found paths all begin with "data/", so a slash is always present.
        const std::string& m = found["model"];
        size_t slash = m.find_last_of('/');
        found["modeldir"] = m.substr(0, slash + 1);
        found["modelname"] = m.substr(slash + 1);
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < TEMPLATE_COUNT; i++) {
        std::string body = TEMPLATES[i][1];
        // The search resumes one character past p, which is inside the inserted path once a
        // placeholder has been replaced.
        for (size_t p = body.find('{'); p != std::string::npos; p = body.find('{', p + 1)) {
            size_t e = body.find('}', p);
            if (e == std::string::npos) break;
            std::string key = body.substr(p + 1, e - p - 1);
            if (key.find_first_of("=;( ") != std::string::npos) continue;  // not a placeholder
            // A kind with no file, for example image in a demo without images, becomes
            // "data/image-file", a path the demo does not have.
            std::string file = found.count(key) ? found[key] : "data/" + key + "-file";
            body.replace(p, e - p + 1, file);
        }
        // Each text starts with its [type] header, as val_section_text requires, followed by start
        // 0, end 10 and layer 50.
        out.push_back({TEMPLATES[i][0], std::string("[") + TEMPLATES[i][0] + "]\nstart 0\nend 10\nlayer 50\n" + body});
    }
    return out;
}

int tpl_provide(const std::string& demoDir, const std::string& text, std::string& error) {
    int written = 0;
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& f : STOCK) files.push_back({f[0], f[1]});
    files.push_back({STOCK_MODEL, ""});
    // The folder is opened only when the first named stock file is met. A text that names none
    // opens no folder and returns 0.
    PlatformFolder* folder = nullptr;  // data/studio, reached with no link followed
    for (const auto& f : files) {
        std::string relative = std::string(STOCK_DIR) + f.first;
        // Named in the text, as a path or (a model) as a directory and a name.
        bool named = text.find(relative) != std::string::npos ||
                     (f.first == STOCK_MODEL && text.find(STOCK_DIR) != std::string::npos &&
                      text.find(STOCK_MODEL) != std::string::npos);
        if (!named) continue;
        if (!folder) folder = wd_open_folder(demoDir, STOCK_DIR, true, error);
        if (!folder) return -1;
        // A file that is already present is neither overwritten nor counted.
        if (wd_exists(folder, f.first)) continue;  // the user's own by now
        if (!wd_write_new(folder, f.first, f.first == STOCK_MODEL ? cubeModel() : f.second, error, 0644)) {
            // The folder is closed before the early return, and the writer's error is prefixed
            // with the relative path.
            wd_close_folder(folder);
            error = "cannot write " + relative + ": " + error;
            return -1;
        }
        written++;
    }
    wd_close_folder(folder);
    // For example, a camera text that names orbit.spl returns 1 when the demo lacks that file and
    // 0 when it already has it.
    return written;
}

// strcasecmp matches "Camera" to "camera". The lookup is a linear scan of the 48 names.
bool tpl_known_type(const std::string& type) {
    for (int i = 0; i < TEMPLATE_COUNT; i++)
        if (strcasecmp(TEMPLATES[i][0], type.c_str()) == 0) return true;
    return false;
}
