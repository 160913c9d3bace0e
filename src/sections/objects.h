// sections/objects.h: what the object sections offer beyond their registry
// entry points (for the benchmark).
#pragma once

namespace objectShader2 {
// The vertex pass and the texture pass of the current objectShader2 section:
// its expression once per vertex and once per face corner, without drawing.
void prepareCurrent();
}  // namespace objectShader2
