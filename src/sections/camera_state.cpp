// sections/camera_state.cpp: the active camera.
#include "sections/camera.h"

Camera* activeCamera = nullptr;  // written by: camera sections, the frame loop / read by: expressions, sky box, layers
