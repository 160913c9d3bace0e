// remote/preview.h: the frame preview the editing tool asks for
// (`TAG::command::screenshot`), for an engine whose window nobody can see.
#pragma once

#include <string>

// Draws the current frame and saves it, as a recorded frame is saved (the
// sections' picture without letterbox or overlays), as an uncompressed 24-bit
// bottom-up TGA in the engine's own preview directory, replacing the previous
// one. True with the file's absolute path in `result`; false with the reason.
// The directory is made on first use under $TMPDIR (or /tmp) and removed,
// with the file, when the process exits.
bool savePreviewFrame(std::string* result);
