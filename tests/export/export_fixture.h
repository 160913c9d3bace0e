// Fixtures for the recording, export and packing tests: copies of the example
// demo cut short, the tools' paths, and ffprobe/ffmpeg read-backs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../support/engine_run.h"

namespace exporttest {

using namespace testsupport;
namespace fs = std::filesystem;

inline std::string toolPath(const char* name) { return std::string(VORLANT_BINARY_DIR) + "/vorlant-" + name; }

// The example demo in a new folder, playing from 0 to `demoEnd` seconds; `config`
// lines go into a last script of their own (later lines win).
inline std::string exampleDemo(const std::string& demoEnd, const std::string& config = "") {
    std::string dir = makeTempDir("vorlant-export");
    fs::copy(sourcePath("examples/demo"), dir, fs::copy_options::recursive);
    std::string script = dir + "/data/00_demo.spo";
    std::string text = std::regex_replace(readFile(script), std::regex("\ndemo_end [^\n]*"), "\ndemo_end " + demoEnd);
    writeFile(script, text);
    writeFile(dir + "/data/zz_settings.spo", config + "\n");
    return dir;
}

inline void removeTree(const std::string& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Standard output of a shell command.
inline std::string capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

struct Stream {
    std::string type;
    int width = 0, height = 0;
    double duration = 0, rate = 0;
    std::string pixelFormat, codec;
};

// The streams of a media file as ffprobe sees them.
inline std::vector<Stream> probe(const std::string& file) {
    std::string out = capture("ffprobe -v error -show_entries "
                              "stream=codec_type,codec_name,width,height,pix_fmt,r_frame_rate,duration "
                              "-of default=noprint_wrappers=0 '" + file + "'");
    std::vector<Stream> streams;
    std::string line;
    std::istringstream in(out);
    while (std::getline(in, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        if (streams.empty()) continue;
        Stream& s = streams.back();
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_type") s.type = value;
        else if (key == "codec_name") s.codec = value;
        else if (key == "width") s.width = atoi(value.c_str());
        else if (key == "height") s.height = atoi(value.c_str());
        else if (key == "pix_fmt") s.pixelFormat = value;
        else if (key == "duration") s.duration = atof(value.c_str());
        else if (key == "r_frame_rate") {
            int num = 0, den = 1;
            if (sscanf(value.c_str(), "%d/%d", &num, &den) == 2 && den) s.rate = (double)num / den;
        }
    }
    return streams;
}

// Frame `n` of a video decoded to RGB, rows bottom to top like a recorded TGA.
inline Image decodeFrame(const std::string& file, int n, int width, int height) {
    std::string raw = capture("ffmpeg -v error -i '" + file + "' -vf 'select=eq(n\\," + std::to_string(n) +
                              "),vflip' -vframes 1 -f rawvideo -pix_fmt rgb24 -");
    Image img;
    if (raw.size() != (size_t)width * height * 3) return img;
    img.width = width;
    img.height = height;
    img.rgb.assign(raw.begin(), raw.end());
    return img;
}

inline double meanDifference(const Image& a, const Image& b) {
    if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.rgb.size(); i++) sum += std::abs((int)a.rgb[i] - (int)b.rgb[i]);
    return sum / a.rgb.size();
}

inline bool hasFfmpeg() { return fileExists("/usr/bin/ffmpeg") || !capture("command -v ffmpeg").empty(); }

}  // namespace exporttest
