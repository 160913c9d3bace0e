// models/mesh_edit.h: editable access to the meshes of a model, for code that
// builds geometry at load time (the extruder).
//
// A proxy_3ds_mesh is a handle on one Mesh record with capacities of its own.
// Handles are shared and reference counted; a handle on a mesh of a loaded
// model keeps that model alive. Faces copied from another mesh share that
// mesh's corner arrays (the handle keeps them alive too).
#pragma once
#include <memory>
#include <vector>

#include "models/scene.h"

class proxy_3ds_mesh {
public:
    proxy_3ds_mesh();   // a new, empty mesh of its own
    proxy_3ds_mesh(std::shared_ptr<Scene> scene, int index);   // mesh `index` of a loaded model
    ~proxy_3ds_mesh();
    proxy_3ds_mesh(const proxy_3ds_mesh&) = delete;
    proxy_3ds_mesh& operator=(const proxy_3ds_mesh&) = delete;

    // No range check, as for a plain array.
    Vertex& GetVertex(int index) { return mesh->vertices[index]; }
    Face& GetFace(int index) { return mesh->faces[index]; }
    int GetVertexCount() const { return mesh->vertex_count; }
    int GetFaceCount() const { return mesh->face_count; }
    int GetVertexCapacity() const { return vertexCapacity; }
    int GetFaceCapacity() const { return faceCapacity; }

    // A request beyond the capacity makes the capacity twice the request; new
    // vertex slots are zero-filled, new face slots get three corners.
    void ReserveVertices(int count);
    void ReserveFaces(int count);
    void SetVertexCount(int count);
    void SetFaceCount(int count);
    // Copies the vertices and the face records (sharing their corners).
    void CopyFrom(proxy_3ds_mesh& other);
    // Writes into target a copy where face i has the vertices 3i, 3i + 1 and
    // 3i + 2 of its own, each with the face normal. The target shares the
    // corner arrays, so this mesh's corners are renumbered too. Only the
    // first three corners of a face are used; a face with fewer gets three
    // new corners on zero-filled vertices.
    void SplitFaces(proxy_3ds_mesh& target);
    // The (u, v) of the first corner among the first three of each face, in
    // face order, that uses the vertex; fatal when none does.
    void GetUV(int vertex, float* u, float* v) const;

    // The record itself, e.g. to copy it into a Scene for drawing. Such a
    // copy shares every array with this handle: never scene_free that Scene.
    Mesh* GetMeshRecord() { return mesh; }

private:
    void growVertices(int capacity);
    void growFaces(int capacity);

    Mesh* mesh;
    Mesh own;                             // used when the mesh is our own
    bool ownsMesh;
    int vertexCapacity;
    int faceCapacity;
    std::shared_ptr<Scene> scene;         // the loaded model the mesh lives in
    std::vector<CornerStore*> borrowed;   // corner arrays shared with other meshes
};

typedef std::shared_ptr<proxy_3ds_mesh> proxy_3ds_mesh_handle;

// A model loaded without sharing (a private copy that may be changed), with a
// handle on each of its meshes.
class MeshScene {
public:
    explicit MeshScene(const char* path);   // fatal when the file cannot be loaded
    proxy_3ds_mesh_handle GetMesh(int index);   // fatal "invalid index in GetMesh"
    int GetMeshCount() const { return (int)meshes.size(); }
    Scene* GetScene() { return scene.get(); }

private:
    std::shared_ptr<Scene> scene;
    std::vector<proxy_3ds_mesh_handle> meshes;
};

// Mesh `index` of the model at path, loaded without sharing; fatal
// "Model index %d not found in scene '%s'" when there is no such mesh.
proxy_3ds_mesh_handle load_scene_mesh(const char* path, int index);
