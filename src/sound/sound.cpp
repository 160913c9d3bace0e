// sound/sound.cpp: set-up and shutdown of the sound library, engine-wide pause and resume
// Owns:     nothing but the error texts; the library keeps its own state (platform/soundlib)
// Not here: the music section and the beat value (sound/sound_section.cpp)
// Errors:   fatalError "Wrong FMOD version..." and "FMod: <error text>"

#include "sound/sound.h"

#include "kernel/messages.h"
#include "platform/soundlib.h"

// ---- constants and types ----

static const float REQUIRED_VERSION = 3.75f;
static const int MIX_RATE = 44100;
static const int MIX_CHANNELS = 32;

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

// ---- public ----

const char* soundErrorText(int code) {
    if (code < 0 || code > SND_ERR_CODEC) return "Unknown error";
    return errorTexts[code];
}

void soundInit() {
    if (snd_get_version() < REQUIRED_VERSION) fatalError("Wrong FMOD version\nIt should be %.02f", REQUIRED_VERSION);
    if (!snd_set_output(SND_OUTPUT_SYSTEM)) fatalError("FMod: %s", soundErrorText(snd_get_error()));
    int drivers = snd_get_num_drivers();
    for (int d = 0; d < drivers; d++) {
        if (snd_set_driver(d) && snd_init(MIX_RATE, MIX_CHANNELS, 0)) return;
    }
    fatalError("FMod: %s", soundErrorText(snd_get_error()));
}

void soundClose() { snd_close(); }
void musicPause() { snd_set_paused(SND_ALL_CHANNELS, 1); }
void musicResume() { snd_set_paused(SND_ALL_CHANNELS, 0); }
void soundUpdate() { snd_update(); }
float soundCpuUsage() { return snd_get_cpu_usage(); }
int soundChannelsPlaying() { return snd_get_channels_playing(); }
