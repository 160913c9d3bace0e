// sections/load_checks.h: the count and index checks every type's load runs first
#pragma once

// Checks the current section's param, string and spline counts, and the
// buffer, light, fog and source indices its params give, against the rules of
// its type (or of `type` when given). A failed check is a section error with
// the type's own message; the function returns only when the section passes.
//
// Not covered here, because they need more than the counts: the missing
// accumulation buffer of efxMotionBlurAccum (checked before the counts), the
// unknown inner type of efxRepeat, files that do not load, and the shader
// variable limit of glslshaderbind.
void checkSectionCounts(int type = -1);

// The type name a row of the rule table was written for (tests compare it with the registry).
const char* loadCheckTypeName(int type);
