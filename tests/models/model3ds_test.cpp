// The 3DS reader and the geometry preparation, on files the tests build.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.h"

using namespace fixtures;

namespace {

// A cube of eight shared corners (±1 on each axis; index bits x, y, z) and
// twelve outward triangles.
std::string cubeFile() {
    std::vector<std::vector<float>> points;
    for (int i = 0; i < 8; i++) points.push_back({i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f});
    std::vector<Tri> tris = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    return file3ds(object3ds("Cube", vertices3ds(points) + faces3ds(tris)));
}

// Compares three components with one tolerance; callers pass 0 where the value must be exact.
void expectVec(const float* v, float x, float y, float z, float eps = 1e-5f) {
    EXPECT_NEAR(v[0], x, eps);
    EXPECT_NEAR(v[1], y, eps);
    EXPECT_NEAR(v[2], z, eps);
}

}  // namespace

TEST(Model3ds, CubeVerticesAverageTheNormalsOfTheirFaces) {
    Loaded l(cubeFile());
    ASSERT_TRUE(l.scene) << l.error;
    EXPECT_EQ(l.scene->kind, SCENE_KIND_3DS);
    ASSERT_EQ(l.scene->mesh_count, 1);
    const Mesh& m = l.scene->meshes[0];
    EXPECT_STREQ(m.name, "Cube");
    ASSERT_EQ(m.vertex_count, 8);
    ASSERT_EQ(m.face_count, 12);
    // Corner 0 lies on one triangle of each of its three sides; corner 1 on
    // two of -z, two of -y and one of +x. File (x, y, z) is held as (x, z, -y).
    const Vertex& v0 = m.vertices[0];
    // Vertex 0, file (-1, -1, -1), lies on faces (0, 2, 1), (0, 1, 4) and (0, 4, 2), whose file
    // normals are -z, -y and -x. Their mean (-1, -1, -1) / 3, held as (x, z, -y), gives (-1/3,
    // -1/3, 1/3). face_weight is one over the 3 faces.
    expectVec(v0.normal, -1.f / 3, -1.f / 3, 1.f / 3);
    EXPECT_NEAR(v0.face_weight, 1.f / 3, 1e-6);
    const Vertex& v1 = m.vertices[1];
    // Vertex 1, file (1, -1, -1), lies on two -z faces, two -y faces and one +x face. These
    // average to (1, -2, -2) / 5, held as (0.2, -0.4, 0.4), with face_weight 1/5.
    expectVec(v1.normal, 0.2f, -0.4f, 0.4f);
    EXPECT_NEAR(v1.face_weight, 0.2f, 1e-6);
    // Vertex normals are means of unit face normals and are not rescaled, so they come out shorter
    // than 1 where the faces differ: about 0.577 at vertex 0 and 0.6 at vertex 1.
    for (int i = 0; i < 8; i++) {
        const float* n = m.vertices[i].normal;
        float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        EXPECT_GT(length, 0.4f);
        EXPECT_LT(length, 1.0f) << "vertex " << i;
    }
    // Face normals are unit length and point away from the centre.
    for (int f = 0; f < 12; f++) {
        const Face& face = m.faces[f];
        const float* p = m.vertices[face.corners[0].vertex].position;
        const float* n = face.normal;
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5);
        // Every cube face lies at distance 1 from the centre, so a unit outward normal dotted with
        // any of its corners gives 1; an inward one would give -1.
        EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.5f) << "face " << f;
        EXPECT_EQ(face.corner_count, 3);
        // Faces read from a file carry tag -1.
        EXPECT_EQ(face.tag, -1);
    }
}

TEST(Model3ds, AxisChangeAndCameraObjectsAsEmptyMeshes) {
    std::string camera = chunk(0x4000, cstr("Camera01") + chunk(0x4700, std::string(32, '\0')));
    std::string light = chunk(0x4000, cstr("Light01") + chunk(0x4600, lef(0) + lef(0) + lef(0)));
    Loaded l(file3ds(camera + object3ds("Tri", vertices3ds({{1, 2, 3}, {0, 0, 0}, {1, 0, 0}}) +
                                                    faces3ds({{0, 1, 2}})) + light));
    ASSERT_TRUE(l.scene) << l.error;
    // Objects holding a camera or a light still take a mesh slot each, in file order: the camera
    // is mesh 0, the triangle mesh 1 and the light mesh 2.
    ASSERT_EQ(l.scene->mesh_count, 3);
    EXPECT_STREQ(l.scene->meshes[0].name, "Camera01");
    EXPECT_EQ(l.scene->meshes[0].vertex_count, 0);
    EXPECT_EQ(l.scene->meshes[0].face_count, 0);
    EXPECT_STREQ(l.scene->meshes[2].name, "Light01");
    EXPECT_EQ(l.scene->meshes[2].vertex_count, 0);
    // File (1, 2, 3) held as (x, z, -y) is (1, 3, -2), compared with no tolerance.
    expectVec(l.scene->meshes[1].vertices[0].position, 1, 3, -2, 0);
}

TEST(Model3ds, MaterialChunks) {
    std::string colours = chunk(0xA010, chunk(0x0011, "\x33\x66\x99") + chunk(0x0012, std::string("\xFF\x00\x80", 3))) +
                          chunk(0xA020, chunk(0x0010, lef(0.25f) + lef(0.5f) + lef(0.75f))) +
                          chunk(0xA030, chunk(0x0013, lef(1) + lef(0) + lef(0)));
    std::string percents = chunk(0xA040, percentI(40)) + chunk(0xA041, chunk(0x0031, lef(0.3f))) +
                           chunk(0xA050, percentI(10) + chunk(0x0031, lef(0.5f)));
    std::string map = chunk(0xA200, percentI(100) + chunk(0xA300, cstr("wall.jpg")) + chunk(0xA351, le16(0x10)) +
                                        chunk(0xA354, lef(2)) + chunk(0xA356, lef(3)) + chunk(0xA358, lef(0.1f)) +
                                        chunk(0xA35A, lef(0.2f)) + chunk(0xA35C, lef(45)));
    Loaded l(file3ds(material3ds("First") + material3ds("Second", colours + percents + chunk(0xA081, "") + map) +
                     material3ds("NoShine", chunk(0xA040, ""))));
    ASSERT_TRUE(l.scene) << l.error;
    // materialsInFileOrder reverses the newest-first list, so index 0 is the first material
    // written to the file.
    auto mats = materialsInFileOrder(l.scene);
    ASSERT_EQ(l.scene->material_count, 3);
    ASSERT_EQ(mats.size(), 3u);
    EXPECT_STREQ(l.scene->materials->name, "NoShine");   // the list runs newest first

    // "First" has no sub-chunks, so every field shows the reader's default.
    const Material* d = mats[0];   // defaults
    expectVec(d->diffuse, 0.7f, 0.7f, 0.7f);
    EXPECT_EQ(d->shininess, 1.0f);
    EXPECT_EQ(d->map_u_scale, 1.0f);
    EXPECT_EQ(d->texture, 0);
    EXPECT_EQ(d->map_file, nullptr);

    const Material* m = mats[1];
    // Byte colour components are divided by 255, so the second sub-chunk's bytes 0xFF, 0x00 and
    // 0x80 give 1, 0 and 128/255, replacing what the first sub-chunk set.
    expectVec(m->ambient, 1.0f, 0.0f, 128 / 255.f);   // the second colour sub-chunk wins
    expectVec(m->diffuse, 0.25f, 0.5f, 0.75f);
    expectVec(m->specular, 1, 0, 0);
    // An integer percentage of 40 reads as 0.4, and a float percentage of 0.3 stays 0.3.
    EXPECT_NEAR(m->shininess, 0.4f, 1e-6);
    EXPECT_NEAR(m->shininess_strength, 0.3f, 1e-6);
    // The transparency chunk holds an integer 10 percent followed by a float 0.5; the later value
    // is the one kept.
    EXPECT_NEAR(m->transparency, 0.5f, 1e-6);
    // An empty chunk is enough to set the two-sided flag.
    EXPECT_EQ(m->two_sided, 1);
    EXPECT_STREQ(m->map_file, "wall.jpg");
    // A material that names a map file already has a non-zero texture value after reading, before
    // any upload.
    EXPECT_NE(m->texture, 0);
    EXPECT_EQ(m->map_tiling, 0x10);
    EXPECT_EQ(m->map_u_scale, 2.0f);
    EXPECT_EQ(m->map_v_scale, 3.0f);
    EXPECT_FLOAT_EQ(m->map_u_offset, 0.1f);
    EXPECT_FLOAT_EQ(m->map_v_offset, 0.2f);
    EXPECT_EQ(m->map_rotation, 45.0f);

    // An empty shininess chunk sets 0, not the default of 1.
    EXPECT_EQ(mats[2]->shininess, 0.0f);   // a shininess chunk without a value
}

// "Glass" is 50 percent transparent and "Stone" is opaque. Faces of the transparent material move
// from faces to transparent_faces, and each list keeps file order.
TEST(Model3ds, TransparentFacesMoveInOrder) {
    std::string mats = material3ds("Glass", chunk(0xA050, percentI(50))) + material3ds("Stone");
    std::vector<std::vector<float>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    std::vector<Tri> tris = {{0, 1, 2}, {1, 3, 2}, {0, 1, 3}, {0, 3, 2}};
    // Face groups name materials ignoring case; an index past the faces is ignored.
    std::string groups = materialGroup("GLASS", {1, 3, 99}) + materialGroup("stone", {0, 2});
    Loaded l(file3ds(mats + object3ds("A", vertices3ds(pts) + faces3ds(tris, groups)) +
                     object3ds("B", vertices3ds(pts) + faces3ds(tris, materialGroup("Stone", {0, 1, 2, 3})))));
    ASSERT_TRUE(l.scene) << l.error;
    EXPECT_EQ(l.scene->transparent_mesh_count, 1);
    const Mesh& a = l.scene->meshes[0];
    // Of A's four faces, 1 and 3 are Glass and 0 and 2 are Stone, so two stay and two move. Index
    // 99 names no face and changes nothing.
    ASSERT_EQ(a.face_count, 2);
    ASSERT_EQ(a.transparent_face_count, 2);
    EXPECT_STREQ(a.faces[0].material->name, "Stone");
    // Face 2, read as (0, 1, 3), now sits at index 1 of the opaque list.
    EXPECT_EQ(a.faces[1].corners[2].vertex, 3);   // original face 2
    EXPECT_STREQ(a.transparent_faces[0].material->name, "Glass");
    EXPECT_EQ(a.transparent_faces[0].corners[1].vertex, 3);   // original face 1
    EXPECT_EQ(a.transparent_faces[1].corners[1].vertex, 3);   // original face 3
    EXPECT_EQ(a.transparent_faces[1].corners[2].vertex, 2);
    // B's faces are all Stone, so only A counts toward transparent_mesh_count.
    EXPECT_EQ(l.scene->meshes[1].face_count, 4);
    EXPECT_EQ(l.scene->meshes[1].transparent_face_count, 0);
}

TEST(Model3ds, TextureCoordinatesTangentsAndBinormals) {
    std::vector<std::vector<float>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}};
    // The last list wins; the list is one entry short of the vertices.
    std::string uvs = texcoords3ds({{9, 9}, {9, 9}, {9, 9}, {9, 9}}) + texcoords3ds({{0, 0}, {1, 0}, {0, 1}});
    Loaded l(file3ds(object3ds("T", vertices3ds(pts) + uvs + faces3ds({{0, 1, 2}, {1, 2, 3}}))));
    ASSERT_TRUE(l.scene) << l.error;
    const Mesh& m = l.scene->meshes[0];
    // Both coordinate lists are counted, even though only the second one supplies values.
    EXPECT_EQ(m.uv_map_count, 2);
    const Corner* c = m.faces[0].corners;
    // The file's (u, v) is held as (u, 1 - v): (0, 0) reads (0, 1), (1, 0) reads (1, 1), and (0,
    // 1) reads v = 0.
    EXPECT_EQ(c[0].u, 0.0f);
    EXPECT_EQ(c[0].v, 1.0f);
    EXPECT_EQ(c[1].u, 1.0f);
    EXPECT_EQ(c[1].v, 1.0f);
    EXPECT_EQ(c[2].v, 0.0f);
    // Vertex 3 has no entry, so it keeps (0, 0) rather than a flipped value.
    EXPECT_EQ(m.faces[1].corners[2].u, 0.0f);   // vertex 3 has no entry
    EXPECT_EQ(m.faces[1].corners[2].v, 0.0f);
    // Face 1's coordinates are degenerate (det 0): it gives no tangent, so
    // vertices 0 to 2 keep face 0's and vertex 3 keeps zero.
    for (int i = 0; i < 3; i++) {
        // On face 0, held u grows along engine +x and held v grows along engine +z (file -y),
        // giving tangent (1, 0, 0) and binormal (0, 0, 1).
        expectVec(m.vertices[i].tangent, 1, 0, 0);
        expectVec(m.vertices[i].binormal, 0, 0, 1);
    }
    expectVec(m.vertices[3].tangent, 0, 0, 0, 0);
    expectVec(m.vertices[3].binormal, 0, 0, 0, 0);
}

TEST(Model3ds, CollinearCornersGiveNoNaN) {
    std::vector<std::vector<float>> pts = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}};
    Loaded l(file3ds(object3ds("Line", vertices3ds(pts) + texcoords3ds({{0, 0}, {1, 0}, {2, 0}, {0, 1}}) +
                                          faces3ds({{0, 1, 2}, {0, 1, 3}, {0, 0, 0}}))));
    ASSERT_TRUE(l.scene) << l.error;
    const Mesh& m = l.scene->meshes[0];
    // Face 0 uses three points on one line and face 2 uses one vertex three times. Neither has a
    // direction, so both normals are zero.
    expectVec(m.faces[0].normal, 0, 0, 0, 0);
    expectVec(m.faces[2].normal, 0, 0, 0, 0);
    // Vertex 0 is used by all three faces but only face 1 has a direction.
    expectVec(m.vertices[0].normal, 0, 1, 0);
    // face_weight counts only faces that have a direction. Vertex 0 lies on three faces but only
    // face 1 counts, giving 1; vertex 2 lies only on face 0 and gets 0.
    EXPECT_EQ(m.vertices[0].face_weight, 1.0f);
    EXPECT_EQ(m.vertices[2].face_weight, 0.0f);
    // Zero-area faces and repeated texture coordinates must not lead to a division by zero
    // anywhere in the vertex data.
    for (int i = 0; i < m.vertex_count; i++)
        for (int k = 0; k < 3; k++) {
            EXPECT_FALSE(std::isnan(m.vertices[i].normal[k]));
            EXPECT_FALSE(std::isnan(m.vertices[i].tangent[k]));
            EXPECT_FALSE(std::isnan(m.vertices[i].binormal[k]));
        }
}

// Inputs that are not 3DS data, including empty input and a header of another format, give no
// scene and leave the error text empty. This lets callers tell a foreign format from a damaged
// file.
TEST(Model3ds, UnknownFormatsAreNotRead) {
    for (std::string bytes : {std::string(), std::string("MM"), std::string("hello world, not a model"),
                              std::string("FORM\0\0\0\x04LWOB", 12)}) {
        Loaded l(bytes);
        EXPECT_EQ(l.scene, nullptr);
        EXPECT_STREQ(l.error, "");
    }
}

TEST(Model3ds, DamagedFilesGiveAClearError) {
    std::string pts = vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"vertex count past the chunk", file3ds(object3ds("A", chunk(0x4110, le16(1000) + std::string(24, '\0')))),
         "1000 vertices do not fit"},
        {"face count past the chunk", file3ds(object3ds("A", pts + chunk(0x4120, le16(5) + std::string(8, '\0')))),
         "5 faces do not fit"},
        {"vertex index past the vertices", file3ds(object3ds("Bad", pts + faces3ds({{0, 1, 3}}))),
         "object 'Bad': face 0 uses vertex 3 but the object has 3 vertices"},
        {"faces without vertices", file3ds(object3ds("Bad", faces3ds({{0, 0, 0}}))), "uses vertex 0"},
        {"chunk shorter than its header", file3ds(le16(0x4000) + le32(3)), "impossible length 3"},
        {"name without terminator", file3ds(chunk(0x4000, "Box01")), "name without its terminating zero"},
        {"colour cut short", file3ds(material3ds("M", chunk(0xA010, chunk(0x0010, lef(1))))), "colour cut short"},
        {"uv count past the chunk", file3ds(object3ds("A", pts + chunk(0x4140, le16(3) + lef(0)))),
         "texture coordinates do not fit"},
    };
    // Each damaged file must be refused with an error that contains the expected fragment; on
    // failure the full message is printed.
    for (auto& c : cases) {
        Loaded l(c.bytes);
        EXPECT_EQ(l.scene, nullptr) << c.what;
        EXPECT_NE(std::string(l.error).find(c.message), std::string::npos) << c.what << ": " << l.error;
    }
    // Nesting without end is refused before the stack runs out.
    std::string nested = chunk(0xA300, cstr("x.jpg"));
    // Wraps one file-name chunk in 10000 levels of the same map chunk. The reader must stop with
    // an error that mentions nesting.
    for (int i = 0; i < 10000; i++) nested = chunk(0xA200, nested);
    Loaded deep(file3ds(material3ds("M", nested)));
    EXPECT_EQ(deep.scene, nullptr);
    EXPECT_NE(std::string(deep.error).find("nested"), std::string::npos) << deep.error;
}

TEST(Model3ds, EveryTruncationLoadsOrFailsCleanly) {
    std::string mats = material3ds("M", chunk(0xA020, chunk(0x0011, "abc")) + chunk(0xA200, chunk(0xA300, cstr("a.jpg"))));
    std::string body = mats + object3ds("A", vertices3ds({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}) +
                                                 texcoords3ds({{0, 0}, {1, 0}, {0, 1}}) +
                                                 faces3ds({{0, 1, 2}}, materialGroup("M", {0})));
    // A trailing chunk of 40 filler bytes follows the model data.
    std::string full = file3ds(body) + chunk(0xB000, std::string(40, 'k'));
    // The main chunk's length covers the keyframer too.
    full = chunk(0x4D4D, full.substr(6));
    int loaded = 0, refused = 0;
    // Tries every prefix, from 0 bytes to the whole file; each one must either load or be refused.
    for (size_t n = 0; n <= full.size(); n++) {
        Loaded l(full.substr(0, n));
        if (l.scene) {
            loaded++;
            for (int m = 0; m < l.scene->mesh_count; m++) {
                const Mesh& mesh = l.scene->meshes[m];
                for (int f = 0; f < mesh.face_count; f++)
                    for (int k = 0; k < mesh.faces[f].corner_count; k++)
                        ASSERT_LT(mesh.faces[f].corners[k].vertex, mesh.vertex_count);
            }
        } else {
            refused++;
        }
    }
    EXPECT_GT(loaded, 40);   // cut inside the skipped keyframer data: still a model
    EXPECT_GT(refused, 0);
    Loaded whole(full);
    ASSERT_TRUE(whole.scene);
    // The single material "M" heads the list, and the face group naming it must point there.
    EXPECT_EQ(whole.scene->meshes[0].faces[0].material, whole.scene->materials);
}

TEST(Model3ds, FaceGroupsTakeTheNewestMaterialOfTheirName) {
    std::vector<std::vector<float>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    // "Early" names "dup" before any material chunk appears in the file; "Late" names "DUP" after
    // both materials.
    std::string early = object3ds("Early", vertices3ds(pts) + faces3ds({{0, 1, 2}}, materialGroup("dup", {0})));
    std::string late = object3ds("Late", vertices3ds(pts) + faces3ds({{0, 1, 2}}, materialGroup("DUP", {0})));
    // The two materials differ only in case: the earlier "Dup" is transparent and the later "dup"
    // is not.
    Loaded l(file3ds(early + material3ds("Dup", chunk(0xA050, percentI(20))) + material3ds("dup") + late));
    ASSERT_TRUE(l.scene) << l.error;
    EXPECT_EQ(l.scene->meshes[0].faces[0].material, nullptr);   // named before any material was read
    ASSERT_EQ(l.scene->meshes[1].face_count, 1);
    // The late group gets the list head, the newest matching material, which is opaque; so no mesh
    // counts as transparent.
    EXPECT_EQ(l.scene->meshes[1].faces[0].material, l.scene->materials);
    EXPECT_EQ(l.scene->transparent_mesh_count, 0);
}
