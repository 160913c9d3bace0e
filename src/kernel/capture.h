// Screenshots, recorded frames and the benchmark score.
#pragma once

// Writes a 24-bit TGA from width x height pixels of red, green, blue bytes,
// rows bottom to top. The uncompressed path swaps red and blue in place, so
// the buffer is altered. A file that cannot be created is skipped silently.
// Makes the folder "video" that recorded frames and their sound go to.
void prepareRecordingFolder();
void writeTga(const char* path, unsigned char* pixels, int width, int height, bool compress);

// The S key: the back buffer as "screen00.tga" ... "screen99.tga", the first
// free name; nothing when all hundred exist.
void takeScreenshot();
// The name the next screenshot would get, or nullptr when all are taken.
const char* nextScreenshotName();

// One recorded frame: "video/%08d.tga" numbered by the frame count.
void recordFrame();

// Frames per demo second scaled by 166.66667; 0 when no demo time was played.
float benchmarkScore();
// Prints "Score: %.2f" on standard output at shutdown.
void computeBenchmarkScore();
