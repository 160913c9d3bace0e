// Small models for the object tests, written as .3ds bytes.
#pragma once

#include <string>
#include <vector>

#include "../models/fixtures.h"

namespace objfix {

using namespace fixtures;

// A 3DS vertex (x, y, z) is held at (x, z, -y): this gives the engine point (x, y, z).
inline std::vector<float> at(float x, float y, float z) { return {x, -z, y}; }

// A square of half size h centred on (cx, cy) in the plane z = 0, facing +z
// (or -z when reversed), as two triangles; with texture coordinates over the square.
inline std::string square(const std::string& name, float cx, float cy, float h, const std::string& material = "",
                          bool reversed = false) {
    std::vector<std::vector<float>> points = {at(cx - h, cy - h, 0), at(cx + h, cy - h, 0), at(cx + h, cy + h, 0),
                                              at(cx - h, cy + h, 0)};
    std::string groups = material.empty() ? "" : materialGroup(material, {0, 1});
    std::vector<Tri> faces = reversed ? std::vector<Tri>{{0, 2, 1}, {0, 3, 2}} : std::vector<Tri>{{0, 1, 2}, {0, 2, 3}};
    return object3ds(name, vertices3ds(points) + faces3ds(faces, groups) +
                               texcoords3ds({{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
}

inline std::string texturedMaterial(const std::string& name, const std::string& file) {
    return material3ds(name, chunk(0xA200, chunk(0xA300, cstr(file))));
}
inline std::string transparentMaterial(const std::string& name, int percent) {
    return material3ds(name, chunk(0xA050, percentI(percent)));
}

// Two triangles folded along a shared edge, 30 units across, each centred so
// that its face normal line lies in the plane z = 0: "side" in the plane
// x = 0 with its centroid at the origin and face normal +x, "floor" in the
// plane y = -10 with its centroid at (5, -10, 0) and face normal -y. The two
// shared vertices average both normals, so vertex normals differ from face normals.
inline std::string fold() {
    std::vector<std::vector<float>> p = {at(0, 20, -10), at(0, -10, 20), at(0, -10, -10), at(15, -10, -10)};
    return file3ds(object3ds("fold", vertices3ds(p) + faces3ds({{0, 1, 2}, {2, 3, 1}})));
}

// Points only (no faces): the positions object of objectShader.
inline std::string points(const std::vector<std::vector<float>>& engine) {
    std::vector<std::vector<float>> p;
    for (auto& e : engine) p.push_back(at(e[0], e[1], e[2]));
    return file3ds(object3ds("points", vertices3ds(p)));
}

// n triangles side by side in the plane z = 0, each with vertices of its own
// and corners ordered so that (A - C) x (B - C) points along +z.
inline std::string triangles(int n) {
    std::vector<std::vector<float>> p;
    std::vector<Tri> tris;
    for (int i = 0; i < n; i++) {
        float x = (float)(i % 50) * 1.5f, y = (float)(i / 50) * 1.5f;
        p.push_back(at(x, y, 0));
        p.push_back(at(x + 1, y, 0));
        p.push_back(at(x, y + 1, 0));
        tris.push_back({(unsigned)(3 * i), (unsigned)(3 * i + 1), (unsigned)(3 * i + 2)});
    }
    return file3ds(object3ds("tris", vertices3ds(p) + faces3ds(tris)));
}

}  // namespace objfix
