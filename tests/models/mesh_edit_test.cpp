// Editable mesh handles: capacities, copies, face splitting, lifetimes.
#include <gtest/gtest.h>

#include "data_dir.h"
#include "fixtures.h"
#include "models/mesh_edit.h"

using namespace fixtures;

namespace {

// Builds a file with two objects. "Quad" holds the four corners of a unit square, one texture
// coordinate per corner and two triangles that share vertices 1 and 2, so mesh 0 reads as 4
// vertices and 2 faces. "Empty" has no sub-chunks and reads as a mesh with no vertices or faces.
std::string twoTriangles() {
    std::vector<std::vector<float>> pts = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    return file3ds(object3ds("Quad", vertices3ds(pts) + texcoords3ds({{0, 0}, {1, 0}, {0, 1}, {1, 1}}) +
                                         faces3ds({{0, 1, 2}, {1, 3, 2}})) +
                   object3ds("Empty", ""));
}

// The scene_free deleter lets proxies share ownership of the scene, so a test can drop its own
// reference and then check what a proxy still keeps alive. The error text is discarded; callers
// check for a null pointer instead.
std::shared_ptr<Scene> readShared(const std::string& bytes) {
    char error[MODEL_ERROR_SIZE];
    Scene* s = model_read_memory((const unsigned char*)bytes.data(), bytes.size(), error, sizeof error);
    return std::shared_ptr<Scene>(s, scene_free);
}

}  // namespace

// Whenever a resize outgrows the storage, the new capacity is twice the requested count: 10 gives
// 20, reserving 21 gives 42, and for faces 3 gives 6 and 7 gives 14.
TEST(MeshEdit, CapacitiesGrowToTwiceTheRequest) {
    proxy_3ds_mesh mesh;
    EXPECT_EQ(mesh.GetVertexCount(), 0);
    mesh.SetVertexCount(10);
    EXPECT_EQ(mesh.GetVertexCount(), 10);
    EXPECT_EQ(mesh.GetVertexCapacity(), 20);
    // Marks vertex 9 so its value can be checked after the reallocation below.
    mesh.GetVertex(9).position[0] = 4;
    mesh.SetVertexCount(15);   // within the capacity: nothing moves
    EXPECT_EQ(mesh.GetVertexCapacity(), 20);
    mesh.ReserveVertices(21);
    EXPECT_EQ(mesh.GetVertexCapacity(), 42);
    EXPECT_EQ(mesh.GetVertex(9).position[0], 4.0f);   // moved with the storage
    // Slot 41 lies past every count set so far and reads zero, so grown storage starts cleared.
    EXPECT_EQ(mesh.GetVertex(41).position[0], 0.0f);

    mesh.SetFaceCount(3);
    EXPECT_EQ(mesh.GetFaceCapacity(), 6);
    mesh.SetFaceCount(7);
    EXPECT_EQ(mesh.GetFaceCapacity(), 14);
    // Runs over all 14 slots, past the face count of 7. Each slot's index goes into its third
    // corner and all are read back afterwards, which shows that no two slots share one corner
    // array.
    for (int f = 0; f < 14; f++) {
        ASSERT_EQ(mesh.GetFace(f).corner_count, 3);
        mesh.GetFace(f).corners[2].vertex = (uint16_t)f;   // every slot has corners of its own
    }
    for (int f = 0; f < 14; f++) EXPECT_EQ(mesh.GetFace(f).corners[2].vertex, f);
}

TEST(MeshEdit, CopyFromSharesCornersAndSizesCapacities) {
    auto scene = readShared(twoTriangles());
    ASSERT_TRUE(scene);
    auto source = std::make_shared<proxy_3ds_mesh>(scene, 0);
    proxy_3ds_mesh copy;
    copy.CopyFrom(*source);
    EXPECT_EQ(copy.GetVertexCount(), 4);
    EXPECT_EQ(copy.GetFaceCount(), 2);
    // Here the capacities are one and a half times the counts, 4 vertices giving 6 and 2 faces
    // giving 3, unlike the doubling done by the resize calls.
    EXPECT_EQ(copy.GetVertexCapacity(), 6);
    EXPECT_EQ(copy.GetFaceCapacity(), 3);
    // Compares pointers: the copy's face points at the very corner array of the source's face.
    EXPECT_EQ(copy.GetFace(1).corners, source->GetFace(1).corners);
    EXPECT_EQ(copy.GetFace(2).corner_count, 3);   // the spare slot has corners too
    // Dropping both the source proxy and the scene leaves the copy as the only holder of the
    // shared corners.
    source.reset();
    scene.reset();
    // The copy keeps the shared corners alive.
    EXPECT_EQ(copy.GetFace(1).corners[1].vertex, 3);
}

// Splitting gives each of the 2 triangles three vertices of its own, 6 in all. Face 1, read as (1,
// 3, 2), becomes (3, 4, 5).
TEST(MeshEdit, SplitFacesGivesEveryFaceItsOwnVertices) {
    auto scene = readShared(twoTriangles());
    ASSERT_TRUE(scene);
    auto source = std::make_shared<proxy_3ds_mesh>(scene, 0);
    proxy_3ds_mesh target;
    source->SplitFaces(target);
    ASSERT_EQ(target.GetVertexCount(), 6);
    ASSERT_EQ(target.GetFaceCount(), 2);
    const Face& f1 = target.GetFace(1);
    EXPECT_EQ(f1.corners[0].vertex, 3);
    EXPECT_EQ(f1.corners[2].vertex, 5);
    // The source face reads the new numbering because both meshes point at one corner array.
    EXPECT_EQ(source->GetFace(1).corners[0].vertex, 3);   // shared corners: renumbered too
    // Vertex 4 is a copy of the old vertex 3, file (1, 1, 0) held at (1, 0, -1).
    EXPECT_EQ(target.GetVertex(4).position[0], 1.0f);
    EXPECT_EQ(target.GetVertex(4).position[2], -1.0f);
    // The file square lies in z = 0 with normal +z. File (x, y, z) is held as (x, z, -y), which
    // turns that normal into (0, 1, 0) for every split vertex.
    for (int i = 0; i < 6; i++) {
        const float* n = target.GetVertex(i).normal;
        EXPECT_NEAR(n[0], 0, 1e-6);
        EXPECT_NEAR(n[1], 1, 1e-6);
        EXPECT_NEAR(n[2], 0, 1e-6);
    }
    EXPECT_NEAR(f1.normal[1], 1, 1e-6);
    float u, v;
    // Vertex 4 copies old vertex 3, whose file coordinate is (1, 1). v is held as 1 minus the
    // file's v, so it reads (1, 0).
    target.GetUV(4, &u, &v);
    EXPECT_EQ(u, 1.0f);
    EXPECT_EQ(v, 0.0f);
    source.reset();
    scene.reset();
    // Face 0 keeps vertices 0 to 2 after the split, so its second corner is still 1 once the
    // source and the scene are gone.
    EXPECT_EQ(target.GetFace(0).corners[1].vertex, 1);   // still readable
}

TEST(MeshEditDeathTest, ErrorsEndTheProgram) {
    // A fresh mesh gets one face but no vertices, so index 7 is out of range and GetUV ends the
    // process with exit code 1.
    auto askMissingVertex = [] {
        proxy_3ds_mesh mesh;
        mesh.SetFaceCount(1);
        float u, v;
        mesh.GetUV(7, &u, &v);
    };
    EXPECT_EXIT(askMissingVertex(), ::testing::ExitedWithCode(1), "proxy_3ds_mesh::GetUV : Invalid index");
    // The file does not exist, so no model 3 can be found and load_scene_mesh ends the process
    // with this message.
    EXPECT_EXIT(load_scene_mesh("data/no such model.3ds", 3), ::testing::ExitedWithCode(1),
                "Model index 3 not found in scene 'data/no such model.3ds'");
}

// The rest reads files through the file layer.
class MeshEditFiles : public DataDirTest {};

TEST_F(MeshEditFiles, MeshSceneHandlesOutliveTheScene) {
    put("quad.3ds", twoTriangles());
    proxy_3ds_mesh_handle mesh;
    {
        // The scene object lives only inside this block; the handle taken from it stays usable
        // after the scene is destroyed.
        MeshScene scene("data/quad.3ds");
        EXPECT_EQ(scene.GetMeshCount(), 2);
        mesh = scene.GetMesh(0);
        // Mesh 1 is the "Empty" object.
        EXPECT_EQ(scene.GetMesh(1)->GetVertexCount(), 0);
    }
    EXPECT_EQ(mesh->GetFaceCount(), 2);
    EXPECT_EQ(mesh->GetFace(1).corners[1].vertex, 3);
    // The path differs in case from the name given to put; the file is still found and its second
    // mesh is read.
    auto second = load_scene_mesh("data/QUAD.3ds", 1);
    EXPECT_EQ(second->GetFaceCount(), 0);
    // The file has two meshes, so index 2 is past the end and GetMesh ends the process.
    EXPECT_EXIT(MeshScene("data/quad.3ds").GetMesh(2), ::testing::ExitedWithCode(1), "invalid index in GetMesh");
}
