// tools/studio/templates.cpp: a valid minimal text for each of the 48 section types
// Owns:     the texts with their file placeholders, the search for files to put in them
// Not here: the menu itself (web/studio.js)

#include "templates.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

// ---- constants and types ----

namespace {

// {image} {model} {modeldir} {modelname} {spline} {layer} {vert} {frag} {music}
// are replaced by files of the demo; every text loads as it stands.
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
    {"efxSwirl", "param 0 1 1\nspline {spline}\n"},
    {"efxViewport", "spline {spline}\n"},
    {"background", "string {image}\n"},
    {"camera", "param 0\nspline {spline}\n"},
    {"camera2", "string posX=0;posY=0;posZ=100;\nstring angX=0;angY=0;angZ=0;\nstring lookX=0;lookY=0;lookZ=0;\n"
                "string fov=60;zNear=1;\nstring zFar=2000;\nstring roll=0;\n"},
    {"camera3", "param 0\nstring posX=0;posY=0;posZ=100;\nstring angX=0;angY=0;angZ=0;\nstring lookX=0;lookY=0;lookZ=0;\n"
                "string fov=60;zNear=1;\nstring zFar=2000;\nstring roll=0;\n"},
    {"image", "string {image}\nspline {spline}\n"},
    {"image2", "string {image}\nstring w=w0;h=h0;\nstring tx=0;ty=0;tz=-300;\nstring rx=0;ry=0;rz=0;\nstring sx=1;sy=1;sz=1;\n"},
    {"image2D", "blend SRC_ALPHA ONE_MINUS_SRC_ALPHA\nstring {image}\n"},
    {"imageMatrix", "param 4 0 0 0 0\nstring {image}\nspline {spline}\nspline {spline}\n"},
    {"imagePart", "param 0 1\nstring {image}\nspline {spline}\n"},
    {"light", "param 0\nspline {spline}\nspline {spline}\n"},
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
    {"ray", "param 0 8\nspline {spline}\nspline {spline}\n"},
    {"sound", "string {music}\n"},
    {"saveBuffer", "param 3 1 1\n"},
    {"renderBuffer", "param 3 0 0 1\n"},
    {"fbobind", "param 0 1 1\n"},
    {"fbounbind", "param 0 0\n"},
    {"renderFbo", "param 0 0 0 1\n"},
    {"glslshaderbind", "string {vert}\nstring {frag}\n"},
    {"glslshaderunbind", ""},
};

const int TEMPLATE_COUNT = (int)(sizeof TEMPLATES / sizeof TEMPLATES[0]);
static_assert(sizeof TEMPLATES / sizeof TEMPLATES[0] == 48, "one text per section type");

// ---- static helpers ----

std::string extensionOf(const std::string& name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return "";
    std::string e = name.substr(dot + 1);
    for (char& c : e) c = (char)tolower((unsigned char)c);
    return e;
}

// The first file (in name order, depth first) of each kind under data/.
void findFiles(const std::string& demoDir, const std::string& relative, std::map<std::string, std::string>& found,
               int depth) {
    if (depth > 8) return;
    std::vector<std::string> names;
    if (DIR* d = opendir((demoDir + "/" + relative).c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n[0] != '.') names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        std::string path = relative + "/" + n;
        struct stat st;
        if (stat((demoDir + "/" + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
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
        if (!kind.empty() && !found.count(kind)) found[kind] = path;
    }
}

}  // namespace

// ---- public ----

std::vector<std::pair<std::string, std::string>> tpl_list(const std::string& demoDir) {
    std::map<std::string, std::string> found;
    findFiles(demoDir, "data", found, 0);
    if (found.count("model")) {
        const std::string& m = found["model"];
        size_t slash = m.find_last_of('/');
        found["modeldir"] = m.substr(0, slash + 1);
        found["modelname"] = m.substr(slash + 1);
    }
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < TEMPLATE_COUNT; i++) {
        std::string body = TEMPLATES[i][1];
        for (size_t p = body.find('{'); p != std::string::npos; p = body.find('{', p + 1)) {
            size_t e = body.find('}', p);
            if (e == std::string::npos) break;
            std::string key = body.substr(p + 1, e - p - 1);
            if (key.find_first_of("=;( ") != std::string::npos) continue;  // not a placeholder
            std::string file = found.count(key) ? found[key] : "data/" + key + "-file";
            body.replace(p, e - p + 1, file);
        }
        out.push_back({TEMPLATES[i][0], std::string("[") + TEMPLATES[i][0] + "]\nstart 0\nend 10\nlayer 50\n" + body});
    }
    return out;
}

bool tpl_known_type(const std::string& type) {
    for (int i = 0; i < TEMPLATE_COUNT; i++)
        if (strcasecmp(TEMPLATES[i][0], type.c_str()) == 0) return true;
    return false;
}
