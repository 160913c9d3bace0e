// The normalization cube map: each texel holds its own direction, packed as
// 0.5 * n + 0.5 into RGB bytes.
#pragma once

// OpenGL name of the cube map, built on the first call.
int cubemap_normalization();
