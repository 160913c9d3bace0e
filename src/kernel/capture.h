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

// One recorded frame: "video/%08d.tga" numbered by the frame count, or raw
// RGB bytes to the --raw-frames output; then the progress line. Every few
// seconds it first checks the free space, and ends the run (exit code 1,
// files intact) when less than the margin is left.
void recordFrame();

// Start-up: reads the recording options that follow the demo folder on the
// command line (--record, --record-fps, --size, --frames, --raw-frames,
// --audio-out) and refuses a recording that does not fit on disk or whose
// clock cannot move: times that are not finite, a record_fps whose step does
// not move the clock, less free space than the estimated size or than the
// margin a recording leaves free. A recording without end (demo_end 0 or
// below, no --frames) is allowed with a warning. Opens the raw frame output.
void checkRecordingSettings();
// True when the run ends now: --frames reached, or a recording passed
// demo_end (in debug and loop mode too). Prints the recording's last line.
bool recordingComplete();
// Frames the recording is expected to write (0 before the checks).
unsigned long long recordingExpectedFrames();

// Frames per demo second scaled by 166.66667; 0 when no demo time was played.
float benchmarkScore();
// Prints "Score: %.2f" on standard output at shutdown.
void computeBenchmarkScore();
