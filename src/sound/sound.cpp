// sound/sound.cpp: set-up and shutdown of the sound library, engine-wide pause and resume
// Owns:     nothing but the error texts; the library keeps its own state (platform/soundlib)
// Not here: the music section and the beat value (sound/sound_section.cpp)
// Errors:   fatalError "Wrong FMOD version..." and "FMod: <error text>"; warning when the
//           recording's sound file cannot be created (the frames are skipped silently too)
//
// Recording (`record` set): no device is opened and the music does not run in real time.
// Every recorded frame n gets exactly the samples of its span of demo time, from sample
// round(n * 44100 / record_fps) of "video/audio.wav" up to the next frame's first sample,
// mixed once: at the sound section's first spectrum request in the frame, or at the
// frame's soundUpdate at the latest. The spectrum and beat of a frame therefore come from
// the sound that goes with its picture, however fast or slow the frames are drawn, and
// frames without music get silence, so the file covers every recorded frame. Join them:
//   ffmpeg -framerate 25 -i video/%08d.tga -i video/audio.wav -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest demo.mp4
// with -framerate set to the demo's record_fps.

#include "sound/sound.h"

#include "kernel/kernel.h"
#include "kernel/messages.h"
#include "platform/soundlib.h"

#include <cmath>
#include <string>

// ---- constants and types ----

static const float REQUIRED_VERSION = 3.75f;
static const int MIX_RATE = 44100;
static const int MIX_CHANNELS = 32;
static const char* const RECORD_FILE = "video/audio.wav";
static std::string recordFile = RECORD_FILE;   // where a recording's sound goes

// ---- module state ----

static bool recording;   // set up for `record`: frames are mixed on request into RECORD_FILE

// Indexed by SndError.
static const char* const errorTexts[] = {
    /*  0 */ "No errors",
    /*  1 */ "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
    /*  2 */ "This command failed because FSOUND_Init was not called",
    /*  3 */ "Error initializing output device.",
    /*  4 */ "The output device is already in use and cannot be reused.",
    /*  5 */ "Playing the sound failed.",
    /*  6 */ "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
    /*  7 */ "Error setting cooperative level for hardware.",
    /*  8 */ "Error creating hardware sound buffer.",
    /*  9 */ "File not found",
    /* 10 */ "Unknown file format",
    /* 11 */ "Error loading file",
    /* 12 */ "Not enough memory ",
    /* 13 */ "The version number of this file format is not supported",
    /* 14 */ "An invalid parameter was passed to this function",
    /* 15 */ "Tried to use an EAX command on a non EAX enabled channel or output.",
    /* 16 */ "Failed to allocate a new channel",
    /* 17 */ "Recording not supported on this device",
    /* 18 */ "Required Mediaplayer codec is not installed",
};
static_assert(sizeof errorTexts / sizeof errorTexts[0] == SND_ERR_CODEC + 1, "one text per error code");

// ---- static helpers ----

// Mixes the recording up to the first sample of frame `frame`.
static void mixRecordingUntil(unsigned long long frame) {
    double fps = dkernel.recordFps;
    if (!(fps > 0) || !std::isfinite(fps)) return;   // no frame spans to follow
    double sample = std::round((double)frame * MIX_RATE / fps);
    if (sample > 9e15) return;
    // A full disk would leave a recording without its sound: stop at once.
    if (!snd_render_until((long long)sample) && snd_get_error() == SND_ERR_OUTPUT_INIT)
        fatalError("recording: cannot write the sound to %s (is the disk full?)", recordFile.c_str());
}

// ---- public ----

const char* soundErrorText(int code) {
    if (code < 0 || code > SND_ERR_CODEC) return "Unknown error";
    return errorTexts[code];
}

void soundInit() {
    if (snd_get_version() < REQUIRED_VERSION) fatalError("Wrong FMOD version\nIt should be %.02f", REQUIRED_VERSION);
    recording = dkernel.record != 0;
    if (!snd_set_output(recording ? SND_OUTPUT_FILE : SND_OUTPUT_SYSTEM))
        fatalError("FMod: %s", soundErrorText(snd_get_error()));
    if (recording) {
        snd_set_output_file(recordFile.c_str());
        if (snd_init(MIX_RATE, MIX_CHANNELS, 0)) return;
        warning("cannot create %s: recording without sound", recordFile.c_str());
        snd_set_output(SND_OUTPUT_FILE);
        snd_set_output_file(nullptr);
        if (snd_init(MIX_RATE, MIX_CHANNELS, 0)) return;
        fatalError("FMod: %s", soundErrorText(snd_get_error()));
    }
    int drivers = snd_get_num_drivers();
    for (int d = 0; d < drivers; d++) {
        if (snd_set_driver(d) && snd_init(MIX_RATE, MIX_CHANNELS, 0)) return;
    }
    fatalError("FMod: %s", soundErrorText(snd_get_error()));
}

void soundClose() { snd_close(); }
void musicPause() { snd_set_paused(SND_ALL_CHANNELS, 1); }
void musicResume() { snd_set_paused(SND_ALL_CHANNELS, 0); }
void soundUpdate() {
    // The frame just drawn is counted already: everything before the next one is mixed.
    if (recording) mixRecordingUntil(dkernel.frameCount);
    snd_update();
}
void soundMixRecordedFrame() {
    if (recording) mixRecordingUntil((unsigned long long)dkernel.frameCount + 1);
}
bool soundRecording() { return recording; }

void soundSetRecordFile(const char* path) { recordFile = path && *path ? path : RECORD_FILE; }
const char* soundRecordFilePath() { return recordFile.c_str(); }
float soundCpuUsage() { return snd_get_cpu_usage(); }
int soundChannelsPlaying() { return snd_get_channels_playing(); }
