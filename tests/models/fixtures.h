// Builders for small model files written by the tests themselves.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "models/scene.h"

namespace fixtures {

// ---- 3DS: little-endian chunks ----
inline std::string le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }
// The low 16 bits are written first, giving four little-endian bytes.
inline std::string le32(uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// Copies the float's bit pattern into an integer with memcpy and writes it as a little-endian
// 32-bit word.
inline std::string lef(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return le32(bits);
}
inline std::string cstr(const std::string& s) { return s + std::string(1, '\0'); }
// A 3DS chunk is a 16-bit id and a 32-bit length that counts its own 6-byte header, e.g. a 10-byte
// body gives length 16.
inline std::string chunk(unsigned id, const std::string& body) { return le16(id) + le32(6 + body.size()) + body; }

struct Tri {
    unsigned a, b, c;
};
inline std::string vertices3ds(const std::vector<std::vector<float>>& points) {
    // The count goes through le16, which keeps only the low 16 bits, so more than 65535 points
    // would write a wrapped count.
    std::string body = le16(points.size());
    for (auto& p : points) body += lef(p[0]) + lef(p[1]) + lef(p[2]);
    return chunk(0x4110, body);
}
inline std::string faces3ds(const std::vector<Tri>& tris, const std::string& subchunks = "") {
    std::string body = le16(tris.size());
    // Each face is written as three 16-bit corner indices followed by a zero word.
    for (auto& t : tris) body += le16(t.a) + le16(t.b) + le16(t.c) + le16(0);
    return chunk(0x4120, body + subchunks);
}
inline std::string materialGroup(const std::string& name, const std::vector<unsigned>& faces) {
    // A group is a NUL-terminated material name, a 16-bit face count and that many face indices.
    std::string body = cstr(name) + le16(faces.size());
    for (unsigned f : faces) body += le16(f);
    return chunk(0x4130, body);
}
inline std::string texcoords3ds(const std::vector<std::vector<float>>& uv) {
    std::string body = le16(uv.size());
    for (auto& p : uv) body += lef(p[0]) + lef(p[1]);
    return chunk(0x4140, body);
}
inline std::string object3ds(const std::string& name, const std::string& meshChunks) {
    return chunk(0x4000, cstr(name) + chunk(0x4100, meshChunks));
}
// Masking with 0xFFFF writes a negative percentage as its 16-bit two's complement.
inline std::string percentI(int v) { return chunk(0x0030, le16(v & 0xFFFF)); }
inline std::string material3ds(const std::string& name, const std::string& more = "") {
    return chunk(0xAFFF, chunk(0xA000, cstr(name)) + more);
}
// The editor chunks are nested inside an outer chunk, so each builder only supplies the editor's
// contents.
inline std::string file3ds(const std::string& editorChunks) { return chunk(0x4D4D, chunk(0x3D3D, editorChunks)); }

// ---- LWO2: big-endian chunks ----
inline std::string be16(unsigned v) { return std::string{char((v >> 8) & 0xFF), char(v & 0xFF)}; }
inline std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }
inline std::string bef(float f) {
    uint32_t bits;
    memcpy(&bits, &f, 4);
    return be32(bits);
}
// LWO2 index: values below 0xFF00 take two bytes, larger ones four bytes with the top byte 0xFF,
// e.g. 70000 becomes FF 01 11 70.
inline std::string vx(uint32_t v) { return v < 0xFF00 ? be16(v) : be32(0xFF000000u | v); }
// Adds a NUL and pads to an even length: "S" becomes 2 bytes, "ab" 4 bytes, and "" two NULs.
inline std::string s0(const std::string& s) {
    std::string out = s + std::string(1, '\0');
    if (out.size() & 1) out += '\0';
    return out;
}
// The length excludes the header (32-bit for chunks, 16-bit for sub-chunks), and no pad byte is
// added, so odd bodies are written unpadded.
inline std::string lchunk(const char* id, const std::string& body) { return std::string(id, 4) + be32(body.size()) + body; }
inline std::string lsub(const char* id, const std::string& body) { return std::string(id, 4) + be16(body.size()) + body; }
inline std::string layr() { return lchunk("LAYR", be16(0) + be16(0) + bef(0) + bef(0) + bef(0) + s0("")); }
inline std::string pnts(const std::vector<std::vector<float>>& points) {
    std::string body;
    for (auto& p : points) body += bef(p[0]) + bef(p[1]) + bef(p[2]);
    return lchunk("PNTS", body);
}
inline std::string pols(const std::vector<std::vector<uint32_t>>& polygons) {
    // POLS of type FACE: each polygon is a 16-bit corner count followed by that many
    // variable-length indices.
    std::string body = "FACE";
    for (auto& p : polygons) {
        body += be16(p.size());
        for (uint32_t i : p) body += vx(i);
    }
    return lchunk("POLS", body);
}
inline std::string ptag(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    std::string body = "SURF";
    for (auto& p : pairs) body += vx(p.first) + vx(p.second);
    return lchunk("PTAG", body);
}
inline std::string tags(const std::vector<std::string>& names) {
    std::string body;
    for (auto& n : names) body += s0(n);
    return lchunk("TAGS", body);
}
inline std::string surf(const std::string& name, const std::string& subchunks) {
    // The empty second string makes every built surface name no source surface.
    return lchunk("SURF", s0(name) + s0("") + subchunks);
}
inline std::string colr(float r, float g, float b) { return lsub("COLR", bef(r) + bef(g) + bef(b) + vx(0)); }
inline std::string blokImage(uint32_t clip) {
    std::string imap = lsub("IMAP", s0("\x80") + lsub("CHAN", "COLR"));
    return lsub("BLOK", imap + lsub("PROJ", be16(5)) + lsub("IMAG", vx(clip)));
}
inline std::string clip(uint32_t index, const std::string& file) {
    return lchunk("CLIP", be32(index) + lsub("STIL", s0(file)));
}
struct UvV {
    uint32_t vertex;
    float u, v;
};
struct UvP {
    uint32_t vertex, polygon;
    float u, v;
};
inline std::string vmap(const std::vector<UvV>& entries, const char* type = "TXUV", unsigned dimension = 2) {
    // The dimension is only written into the header, and each entry always carries two floats
    // whatever dimension is passed.
    std::string body = std::string(type, 4) + be16(dimension) + s0("uv");
    for (auto& e : entries) body += vx(e.vertex) + bef(e.u) + bef(e.v);
    return lchunk("VMAP", body);
}
inline std::string vmad(const std::vector<UvP>& entries) {
    std::string body = "TXUV" + be16(2) + s0("uv");
    for (auto& e : entries) body += vx(e.vertex) + vx(e.polygon) + bef(e.u) + bef(e.v);
    return lchunk("VMAD", body);
}
// The FORM length counts the 4-byte LWO2 type plus every chunk.
inline std::string fileLwo(const std::string& chunks) { return "FORM" + be32(4 + chunks.size()) + "LWO2" + chunks; }

// ---- reading ----
struct Loaded {
    Scene* scene = nullptr;
    char error[MODEL_ERROR_SIZE] = {0};
    Loaded() = default;
    // Owns the scene the reader returns, and the destructor frees it. Copying is deleted so two
    // objects never free the same scene.
    explicit Loaded(const std::string& bytes) {
        scene = model_read_memory((const unsigned char*)bytes.data(), bytes.size(), error, sizeof error);
    }
    Loaded(const Loaded&) = delete;
    ~Loaded() { scene_free(scene); }
};

// The materials of a scene in file order.
inline std::vector<Material*> materialsInFileOrder(Scene* s) {
    std::vector<Material*> out;
    // Inserting each material at the front reverses the linked list, e.g. a list C→B→A yields [A,
    // B, C].
    for (Material* m = s->materials; m; m = m->next) out.insert(out.begin(), m);
    return out;
}

}  // namespace fixtures
