// expr/solver/extruder.h: the object behind the objectExtruder section type
// (its entry points are in sections/extruder.cpp).
//
// At load the first mesh of the model s0 + s1 is split so that every face has
// vertices of its own, then (unless p4 is 1) every face is pushed out along
// its normal in eight steps, each closed by side walls and a new cap: F
// source faces give 27F vertices and 57F faces. Every frame the solver is
// evaluated once and the mesh is drawn with the layer file s2, turned about
// the vertical axis by 10.5 degrees per second of run time.
#pragma once

#include "expr/solver/section_object.h"
#include "expr/solver/solver.h"
#include "models/layers.h"
#include "models/mesh_edit.h"

enum {
    EXTRUDER_PARAMS = 6,
    EXTRUDER_STRINGS = 7,
    EXTRUDER_STEPS = 8,
    EXTRUDER_VERTICES_PER_FACE = 27,                                        // 3 + 3 per step
    EXTRUDER_MAX_FACES = MODEL_MAX_VERTICES / EXTRUDER_VERTICES_PER_FACE,   // 2427
};

class Extruder : public SectionObject {
public:
    Extruder() : SectionObject(EXTRUDER_PARAMS, EXTRUDER_STRINGS) {}
    // Run from the holdings ledger when the section goes (slave mode), or by
    // tests that load one directly: releases its scene and solver (the layer
    // list is the ledger's).
    ~Extruder() override;
    void Load() override;
    void Render(float runTime) override;

    int clearDepth = 0;
    int keepFlat = 0;
    Scene* scene = nullptr;   // one mesh sharing the arrays of `mesh`; never scene_free'd
    proxy_3ds_mesh_handle mesh;
    Layer* layerList = nullptr;
    evaluator::Solver exprSolver;
    proxy_3ds_mesh_handle source;   // keeps the model (and its materials) loaded

private:
    void extrude();
};
