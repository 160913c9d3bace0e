// graphics/cubemap.cpp: the normalization cube map used by bump mapping
// Owns:     the cube map's OpenGL name (-1 until first needed)

#include "graphics/cubemap.h"

#include "kernel/messages.h"

#include <GL/glew.h>
#include <cmath>

namespace {

// Texels per face edge; the six faces are filled one after another from one shared buffer of this
// size.
enum { CUBE_SIZE = 32 };

// Stays -1 until the first call builds the map; later calls return it with no GL work.
int cubeName = -1;

// The direction through texel (row, column) of a face, before normalising.
void faceDirection(int face, int row, int column, float out[3]) {
    // a and b are texel centres measured from the face centre: for row 0, a = 0.5 - 16 = -15.5. h
    // = 16 puts every face on a cube of half-width 16.
    float a = row + 0.5f - CUBE_SIZE / 2, b = column + 0.5f - CUBE_SIZE / 2, h = CUBE_SIZE / 2;
    switch (face) {
    case 0: out[0] = h, out[1] = -a, out[2] = -b; break;    // +X
    case 1: out[0] = -h, out[1] = -a, out[2] = b; break;    // -X
    case 2: out[0] = b, out[1] = h, out[2] = a; break;      // +Y
    case 3: out[0] = b, out[1] = -h, out[2] = -a; break;    // -Y
    case 4: out[0] = b, out[1] = -a, out[2] = h; break;     // +Z
    default: out[0] = -b, out[1] = -a, out[2] = -h; break;  // -Z
    }
}

}  // namespace

int cubemap_normalization() {
    if (cubeName != -1) return cubeName;
    GLuint name = 0;
    glGenTextures(1, &name);
    if (name == 0) fatalError("Unable to create cube map");
    glBindTexture(GL_TEXTURE_CUBE_MAP_ARB, name);
    // glTexImage2D copies the texels before it returns, so the next face can overwrite this
    // buffer.
    static unsigned char texels[CUBE_SIZE * CUBE_SIZE * 3];
    for (int face = 0; face < 6; face++) {
        for (int r = 0; r < CUBE_SIZE; r++) {
            for (int c = 0; c < CUBE_SIZE; c++) {
                float d[3];
                faceDirection(face, r, c, d);
                float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                unsigned char* texel = texels + (r * CUBE_SIZE + c) * 3;
                // Maps each unit component from [-1, 1] to a byte: -1 gives 0, 0 gives 127 (127.5
                // truncated) and +1 gives 255.
                for (int k = 0; k < 3; k++) texel[k] = (unsigned char)((0.5f * d[k] / length + 0.5f) * 255);
            }
        }
        // Adding the face index to +X relies on the six targets being consecutive in
        // faceDirection's order.
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X_ARB + face, 0, GL_RGBA8, CUBE_SIZE, CUBE_SIZE, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, texels);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP_ARB, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    cubeName = (int)name;
    return cubeName;
}
