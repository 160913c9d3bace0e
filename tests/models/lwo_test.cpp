// The LightWave reader, on files the tests build.
#include <gtest/gtest.h>

#include "fixtures.h"

using namespace fixtures;

namespace {

const std::vector<std::vector<float>> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

}  // namespace

TEST(Lwo, LayersBecomeMeshesWithTheirOwnGeometry) {
    Loaded l(fileLwo(tags({"Red"}) + layr() + pnts(square) + pols({{0, 1, 2, 3}}) + layr() +
                     pnts({{0, 0, 5}, {2, 0, 5}, {0, 2, 5}}) + pols({{0, 1, 2}, {2, 1, 0}}) + ptag({{1, 0}})));
    ASSERT_TRUE(l.scene) << l.error;
    EXPECT_EQ(l.scene->kind, SCENE_KIND_LWO);
    ASSERT_EQ(l.scene->mesh_count, 2);
    const Mesh& a = l.scene->meshes[0];
    const Mesh& b = l.scene->meshes[1];
    EXPECT_STREQ(a.name, "");
    EXPECT_EQ(a.vertex_count, 4);
    ASSERT_EQ(a.face_count, 1);
    EXPECT_EQ(b.vertex_count, 3);
    ASSERT_EQ(b.face_count, 2);
    EXPECT_EQ(b.vertices[1].position[0], 2.0f);   // no axis change
    EXPECT_EQ(b.vertices[1].position[2], 5.0f);
    EXPECT_EQ(b.faces[0].tag, -1);
    EXPECT_EQ(b.faces[1].tag, 0);
    EXPECT_EQ(b.faces[1].material, nullptr);   // tag "Red" has no surface

    // A four-corner polygon: one face, a normal from its first three
    // corners, and no tangent even though it has coordinates.
    const Face& quad = a.faces[0];
    ASSERT_EQ(quad.corner_count, 4);
    EXPECT_EQ(quad.corners[3].vertex, 3);
    EXPECT_FLOAT_EQ(quad.normal[2], 1.0f);
    EXPECT_FLOAT_EQ(a.vertices[3].normal[2], 1.0f);
}

TEST(Lwo, QuadGetsNoTangentFromItsCoordinates) {
    Loaded l(fileLwo(layr() + pnts(square) + pols({{0, 1, 2, 3}}) +
                     vmap({{0, 0, 0}, {1, 1, 0}, {2, 1, 1}, {3, 0, 1}})));
    ASSERT_TRUE(l.scene);
    const Mesh& m = l.scene->meshes[0];
    EXPECT_EQ(m.uv_map_count, 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(m.vertices[i].tangent[0], 0.0f);
}

TEST(Lwo, PerPolygonCoordinatesWinOverPerVertexOnes) {
    std::vector<std::vector<float>> pts(6, std::vector<float>{0, 0, 0});
    for (int i = 0; i < 6; i++) pts[i] = {float(i), float(i * i), 0};
    Loaded l(fileLwo(layr() + pnts(pts) + pols({{0, 1, 5}, {5, 1, 2}, {3, 4, 5}, {2, 3, 4}}) +
                     vmap({{5, 0.25f, 0.75f}, {1, 0.5f, 0.5f}, {5, 9, 9}}) + vmad({{5, 2, 0.125f, 0.5f}}) +
                     vmap({{4, 0.75f, 0.25f}}, "WGHT", 1)));
    ASSERT_TRUE(l.scene) << l.error;
    const Mesh& m = l.scene->meshes[0];
    EXPECT_EQ(m.uv_map_count, 2);   // the weight map is skipped
    // Stored flipped: (0.25, 0.75) in the file is (0.75, 0.25) on the corner.
    EXPECT_FLOAT_EQ(m.faces[0].corners[2].u, 0.75f);
    EXPECT_FLOAT_EQ(m.faces[0].corners[2].v, 0.25f);
    EXPECT_FLOAT_EQ(m.faces[1].corners[0].u, 0.75f);
    EXPECT_FLOAT_EQ(m.faces[2].corners[2].u, 0.875f);   // polygon 2, vertex 5: the VMAD value
    EXPECT_FLOAT_EQ(m.faces[2].corners[2].v, 0.5f);
    EXPECT_FLOAT_EQ(m.faces[0].corners[1].u, 0.5f);
    EXPECT_EQ(m.faces[2].corners[0].u, 0.0f);   // vertex 3: no entry anywhere
    EXPECT_EQ(m.faces[2].corners[0].v, 0.0f);
    EXPECT_EQ(m.faces[2].corners[1].u, 0.0f);   // vertex 4 only in a weight map
}

TEST(Lwo, SurfacesTagsAndClips) {
    std::string chunks = tags({"Plain", "Pictured", "Missing", "Nowhere"}) + clip(1, "images/one.png") +
                         clip(2, "two.tga") + clip(5, "five.bmp");
    chunks += surf("Plain", colr(1, 0.5f, 0) + lsub("DIFF", bef(0.5f) + vx(0)) + lsub("GLOS", bef(0.25f) + vx(0)) +
                                lsub("SMAN", bef(1)));
    chunks += surf("Pictured", colr(0.2f, 0.2f, 0.2f));   // replaced by the later surface of this name
    chunks += surf("pictured", colr(1, 1, 1) + blokImage(2));
    chunks += surf("Missing", blokImage(3));
    chunks += layr() + pnts(square) + pols({{0, 1, 2}, {0, 2, 3}, {1, 2, 3}, {0, 1, 3}, {3, 2, 1}});
    chunks += ptag({{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 77}, {99, 0}});
    Loaded l(fileLwo(chunks));
    ASSERT_TRUE(l.scene) << l.error;
    EXPECT_EQ(l.scene->tag_count, 4);
    EXPECT_EQ(l.scene->clip_count, 3);
    EXPECT_EQ(l.scene->material_count, 4);
    const Mesh& m = l.scene->meshes[0];

    const Material* plain = m.faces[0].material;
    ASSERT_TRUE(plain);
    EXPECT_STREQ(plain->name, "Plain");
    EXPECT_FLOAT_EQ(plain->ambient[1], 0.5f);
    EXPECT_FLOAT_EQ(plain->diffuse[0], 0.5f);
    EXPECT_FLOAT_EQ(plain->diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(plain->specular[0], 0.25f);
    EXPECT_EQ(plain->texture, 0);

    const Material* pictured = m.faces[1].material;
    ASSERT_TRUE(pictured);
    EXPECT_STREQ(pictured->name, "pictured");
    EXPECT_EQ(pictured->texture, 2);
    EXPECT_STREQ(pictured->map_file, "two.tga");

    const Material* missing = m.faces[2].material;
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->texture, 0);   // clip 3 does not exist
    EXPECT_EQ(missing->map_file, nullptr);
    EXPECT_EQ(m.faces[3].material, nullptr);   // tag without surface
    EXPECT_EQ(m.faces[4].material, nullptr);   // tag index past the list
}

TEST(Lwo, OddFilesReadWithDefinedResults) {
    // Geometry before any LAYR goes to an implicit first layer.
    {
        Loaded l(fileLwo(pnts(square) + pols({{0, 1, 2}}) + layr() + pnts(square)));
        ASSERT_TRUE(l.scene);
        ASSERT_EQ(l.scene->mesh_count, 2);
        EXPECT_EQ(l.scene->meshes[0].face_count, 1);
        EXPECT_EQ(l.scene->meshes[1].vertex_count, 4);
    }
    // Polygons naming points that are not there keep their number but lose
    // their corners; the others stay as they are.
    {
        Loaded l(fileLwo(layr() + pnts(square) + pols({{0, 1, 4}, {0, 1, 2}, {0, 70000, 1}, {}})));
        ASSERT_TRUE(l.scene);
        const Mesh& m = l.scene->meshes[0];
        ASSERT_EQ(m.face_count, 4);
        EXPECT_EQ(m.faces[0].corner_count, 0);
        EXPECT_EQ(m.faces[1].corner_count, 3);
        EXPECT_EQ(m.faces[2].corner_count, 0);
        EXPECT_EQ(m.faces[3].corner_count, 0);
    }
    // More points than 16-bit corners can name: the layer keeps the first
    // 65536, a polygon on point 65536 loses its corners.
    {
        std::vector<std::vector<float>> many(65538, std::vector<float>{1, 2, 3});
        Loaded l(fileLwo(layr() + pnts(many) + pols({{0, 1, 65535}, {0, 1, 65536}})));
        ASSERT_TRUE(l.scene);
        const Mesh& m = l.scene->meshes[0];
        EXPECT_EQ(m.vertex_count, 65536);
        EXPECT_EQ(m.faces[0].corner_count, 3);
        EXPECT_EQ(m.faces[0].corners[2].vertex, 65535);
        EXPECT_EQ(m.faces[1].corner_count, 0);
    }
    // A file shorter than its FORM size stops at its end.
    {
        std::string full = fileLwo(layr() + pnts(square) + pols({{0, 1, 2}}));
        std::string bytes = full + "";
        bytes.replace(4, 4, be32(100000));
        Loaded l(bytes);
        ASSERT_TRUE(l.scene);
        EXPECT_EQ(l.scene->meshes[0].face_count, 1);
    }
    // A chunk longer than the form is cut at the form's end.
    {
        std::string bytes = fileLwo(layr() + "PNTS" + be32(0x7FFFFFF0) + bef(1) + bef(2) + bef(3));
        Loaded l(bytes);
        ASSERT_TRUE(l.scene);
        EXPECT_EQ(l.scene->meshes[0].vertex_count, 1);
    }
    // Not LWO2.
    {
        Loaded l(std::string("FORM") + be32(4) + "LWOB");
        EXPECT_EQ(l.scene, nullptr);
    }
}

// Files as other tools write them: chunks and sub-chunks of an odd size with
// their pad byte, and surfaces that name the surface they were derived from.
TEST(Lwo, PadBytesAndSourceSurfacesAsOtherToolsWriteThem) {
    auto padded = [](const std::string& chunk) { return chunk.size() & 1 ? chunk + std::string(1, '\0') : chunk; };
    std::string text = padded(lchunk("TEXT", "odd"));           // 3 bytes and a pad byte
    std::string oddSub = padded(lsub("VCOL", std::string(5, '\x7f')));
    struct Case {
        const char* what;
        std::string chunks;
    } cases[] = {
        {"odd top-level chunk", text + tags({"S"}) + clip(1, "a.png") + surf("S", colr(1, 0.5f, 0) + blokImage(1))},
        {"odd sub-chunk", tags({"S"}) + clip(1, "a.png") + surf("S", oddSub + colr(1, 0.5f, 0) + blokImage(1))},
        {"source surface", tags({"S"}) + clip(1, "a.png") +
                               lchunk("SURF", s0("S") + s0("Base Surface") + colr(1, 0.5f, 0) + blokImage(1))},
        {"all at once", text + tags({"S"}) + text + clip(1, "a.png") +
                            lchunk("SURF", s0("S") + s0("Base") + oddSub + colr(1, 0.5f, 0) + oddSub + blokImage(1))},
    };
    auto check = [](const std::string& chunks) {
        Loaded l(fileLwo(chunks + layr() + pnts(square) + pols({{0, 1, 2}}) + ptag({{0, 0}})));
        ASSERT_TRUE(l.scene) << l.error;
        ASSERT_EQ(l.scene->mesh_count, 1);
        ASSERT_EQ(l.scene->meshes[0].face_count, 1);
        const Material* m = l.scene->meshes[0].faces[0].material;
        ASSERT_TRUE(m);
        EXPECT_STREQ(m->name, "S");
        EXPECT_FLOAT_EQ(m->ambient[1], 0.5f);
        EXPECT_STREQ(m->map_file, "a.png");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        check(c.chunks);
    }
}

TEST(Lwo, EveryTruncationLoadsSafely) {
    std::string full = fileLwo(tags({"S"}) + clip(1, "a.png") + surf("S", colr(1, 1, 1) + blokImage(1)) + layr() +
                               pnts(square) + pols({{0, 1, 2, 3}, {0, 2, 3}}) + ptag({{0, 0}, {1, 0}}) +
                               vmap({{0, 0, 0}, {1, 1, 0}, {2, 1, 1}}) + vmad({{3, 1, 0.5f, 0.5f}}));
    for (size_t n = 0; n <= full.size(); n++) {
        Loaded l(full.substr(0, n));
        if (n < 12) {
            EXPECT_EQ(l.scene, nullptr);
            continue;
        }
        ASSERT_TRUE(l.scene) << "cut at " << n;
        for (int mi = 0; mi < l.scene->mesh_count; mi++) {
            const Mesh& m = l.scene->meshes[mi];
            for (int f = 0; f < m.face_count; f++)
                for (int k = 0; k < m.faces[f].corner_count; k++) ASSERT_LT(m.faces[f].corners[k].vertex, m.vertex_count);
        }
    }
    Loaded whole(full);
    ASSERT_TRUE(whole.scene);
    EXPECT_STREQ(whole.scene->meshes[0].faces[1].material->map_file, "a.png");
}
