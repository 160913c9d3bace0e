/*
 * Builds a table of named configuration variables, each pointing at an int, float or string field
 * of the kernel state, the video settings or the texture detail, and looks rows up by position or
 * by name. The table is made on first use and never changes afterwards, so row pointers handed out
 * by the lookups stay valid for the rest of the run. Callers use each row's kind to know how to
 * write its field.
 */
#include "kernel/config.h"

#include "graphics/video_settings.h"
#include "kernel/kernel.h"

#include <strings.h>
#include <vector>

namespace {

// Row order is fixed: 30 written-out rows, then three rows per framebuffer setting, then
// slave_bind last.
std::vector<ConfigVariable> buildTable() {
    std::vector<ConfigVariable> t = {
        {"demo_name", CONFIG_STRING, &dkernel.demoName},
        {"config_dialog", CONFIG_INT, &dkernel.configDialog},
        {"fps", CONFIG_INT, &dkernel.fps},
        {"timing", CONFIG_INT, &dkernel.timing},
        {"debug", CONFIG_INT, &dkernel.debug},
        {"record", CONFIG_INT, &dkernel.record},
        {"record_fps", CONFIG_FLOAT, &dkernel.recordFps},
        {"compress_tga", CONFIG_INT, &dkernel.compressTga},
        {"loop", CONFIG_INT, &dkernel.loop},
        {"sound", CONFIG_INT, &dkernel.sound},
        {"bpm", CONFIG_FLOAT, &dkernel.bpm},
        {"bench", CONFIG_INT, &dkernel.bench},
        {"demo_start", CONFIG_FLOAT, &dkernel.demoStart},
        {"demo_end", CONFIG_FLOAT, &dkernel.demoEnd},
        {"slave", CONFIG_INT, &dkernel.slave},
        {"gl_fullscreen", CONFIG_INT, &dvideo.fullscreen},
        {"gl_panoramic", CONFIG_INT, &dvideo.panoramic},
        {"gl_info", CONFIG_INT, &dvideo.info},
        {"gl_width", CONFIG_INT, &dvideo.width},
        {"gl_height", CONFIG_INT, &dvideo.height},
        {"gl_bpp", CONFIG_INT, &dvideo.bpp},
        {"gl_zbuffer", CONFIG_INT, &dvideo.zbuffer},
        {"gl_stencil", CONFIG_INT, &dvideo.stencil},
        {"gl_accum", CONFIG_INT, &dvideo.accum},
        {"gl_multisampling", CONFIG_INT, &dvideo.multisampling},
        {"gl_rttWidth", CONFIG_INT, &dvideo.rttWidth},
        {"gl_rttHeight", CONFIG_INT, &dvideo.rttHeight},
        {"gl_lowquality", CONFIG_INT, &dvideo.lowquality},
        {"gl_gamma", CONFIG_FLOAT, &dvideo.gamma},
        {"texture_detail", CONFIG_INT, &textureDetail},
    };
    // For index 2 the loop adds fbo_2_width and fbo_2_height as ints, then fbo_2_format as a
    // string, in that order.
    static const char* fboNames[FBO_SETTING_COUNT][3] = {
        {"fbo_0_width", "fbo_0_height", "fbo_0_format"}, {"fbo_1_width", "fbo_1_height", "fbo_1_format"},
        {"fbo_2_width", "fbo_2_height", "fbo_2_format"}, {"fbo_3_width", "fbo_3_height", "fbo_3_format"},
        {"fbo_4_width", "fbo_4_height", "fbo_4_format"}, {"fbo_5_width", "fbo_5_height", "fbo_5_format"},
        {"fbo_6_width", "fbo_6_height", "fbo_6_format"}, {"fbo_7_width", "fbo_7_height", "fbo_7_format"},
        {"fbo_8_width", "fbo_8_height", "fbo_8_format"}, {"fbo_9_width", "fbo_9_height", "fbo_9_format"},
    };
    for (int i = 0; i < FBO_SETTING_COUNT; i++) {
        t.push_back({fboNames[i][0], CONFIG_INT, &dvideo.fboWidth[i]});
        t.push_back({fboNames[i][1], CONFIG_INT, &dvideo.fboHeight[i]});
        t.push_back({fboNames[i][2], CONFIG_STRING, &dvideo.fboFormat[i]});
    }
    // The engine's own additions follow the 60 standard rows.
    t.push_back({"slave_bind", CONFIG_STRING, &dkernel.slaveBind});
    return t;
}

const std::vector<ConfigVariable>& table() {
    // Built on the first call only; every later call returns the same vector, and C++ makes this
    // first initialisation thread-safe.
    static const std::vector<ConfigVariable> t = buildTable();
    return t;
}

}  // namespace

int configVariableCount() { return (int)table().size(); }

const ConfigVariable* configVariable(int index) {
    // An index equal to the count, or negative, gives null instead of reading past the table.
    if (index < 0 || index >= configVariableCount()) return nullptr;
    return &table()[index];
}

const ConfigVariable* findConfigVariable(const char* name) {
    // A linear scan where the first match wins, so a repeated name would hide the later row;
    // "GL_WIDTH" finds gl_width.
    for (const ConfigVariable& v : table())
        if (strcasecmp(v.name, name) == 0) return &v;
    return nullptr;
}
