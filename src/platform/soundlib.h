// platform/soundlib.h: the engine's sound output layer
// Owns:     the audio device (SDL audio), 32 mixing channels, music streams decoded
//           from memory blocks, the spectrum of the mixed output
// Not here: what the engine does with it (sound/sound.cpp, sound/sound_section.cpp)
// Errors:   every call that can fail returns false / nullptr / -1 and leaves a code
//           for snd_get_error (SndError below)
//
// All calls come from one thread (the engine's main thread). With the system output
// the layer runs two threads of its own while it is initialised: SDL's mixing
// callback, which only copies decoded samples out of ring buffers, and a decoder
// thread that keeps those ring buffers filled. The file output runs no thread and
// opens no device: the caller drives decoding and mixing with snd_render_until.
#pragma once

// Error codes left by the failing call; sound/sound.cpp has their texts.
enum SndError {
    SND_OK = 0,
    SND_ERR_ALREADY_INIT = 1,    // command not allowed while initialised
    SND_ERR_NOT_INIT = 2,        // command needs snd_init first
    SND_ERR_OUTPUT_INIT = 3,     // the output device could not be opened
    SND_ERR_OUTPUT_BUSY = 4,     // the output device is in use
    SND_ERR_PLAY = 5,
    SND_ERR_OUTPUT_FORMAT = 6,
    SND_ERR_COOP_LEVEL = 7,
    SND_ERR_HW_BUFFER = 8,
    SND_ERR_FILE_NOT_FOUND = 9,
    SND_ERR_FILE_FORMAT = 10,    // not a sound file the decoder knows
    SND_ERR_FILE_BAD = 11,       // a known format that cannot be decoded or positioned
    SND_ERR_MEMORY = 12,
    SND_ERR_VERSION = 13,
    SND_ERR_INVALID_PARAM = 14,
    SND_ERR_NO_EAX = 15,
    SND_ERR_CHANNEL_ALLOC = 16,  // every channel is busy
    SND_ERR_RECORD = 17,
    SND_ERR_CODEC = 18,
};

enum {
    SND_OUTPUT_SYSTEM = 2,       // the system's audio device through SDL, in real time
    SND_OUTPUT_FILE = 3,         // no device: mixed on request (snd_render_until) into a WAV file
    SND_MAX_CHANNELS = 32,       // snd_init accepts at most this many
    SND_SPECTRUM_BANDS = 512,
    SND_ALL_CHANNELS = -3,       // channel argument of snd_set_paused
    SND_FREE_CHANNEL = -1,       // channel argument of snd_stream_play
};

struct SndStream;

// The layer's version; the engine refuses anything older than it was written for.
float snd_get_version();
// Tests only: makes snd_get_version report another number (0 restores the real one).
void snd_override_version(float version);

bool snd_set_output(int outputType);          // before snd_init only
// The WAV file of SND_OUTPUT_FILE (16-bit stereo at the mixing rate), created or emptied
// by snd_init, which fails when it cannot be created; nullptr mixes without writing.
bool snd_set_output_file(const char* path);   // before snd_init only
int snd_get_num_drivers();
bool snd_set_driver(int driver);              // before snd_init only
// Opens the device at mixRate Hz (16-bit stereo) with `channels` mixing channels.
bool snd_init(int mixRate, int channels, unsigned flags);
// Stops every channel and releases the device (or finishes the output file). Streams
// stay open and can be positioned and played again after the next snd_init. The output
// selection returns to SND_OUTPUT_SYSTEM without a file.
void snd_close();
int snd_get_error();

// A stream that plays the whole file held in `data` (WAV, FLAC, OGG/Vorbis, Opus,
// MP3). The block is not copied: it must outlive the stream.
SndStream* snd_stream_open_memory(const void* data, long length);
// Stops the stream and releases it (its data block stays the caller's).
void snd_stream_close(SndStream* stream);
// Positions the stream; a position past the end leaves it at its end.
bool snd_stream_set_time(SndStream* stream, int milliseconds);
// The same to the nearest sample of the file.
bool snd_stream_set_position(SndStream* stream, double seconds);
int snd_stream_get_time(SndStream* stream);            // position in milliseconds
int snd_stream_get_length_ms(SndStream* stream);
// Starts the stream from its position on a free channel; returns the channel or -1.
// A stream plays on one channel at a time: playing it again restarts it.
int snd_stream_play(int channel, SndStream* stream);
// Stops the stream and moves it back to its start.
bool snd_stream_stop(SndStream* stream);

// Pauses (1) or resumes (0) one channel or SND_ALL_CHANNELS.
bool snd_set_paused(int channel, int paused);

// The 512-band magnitude spectrum of the output just mixed (band i covers
// i * 22050 / 512 Hz up; a full-scale sine reads about 1), or nullptr while
// spectrum analysis is off or the layer is not initialised. With the file output it
// describes the frames of the last snd_render_until that mixed anything: the
// band-wise maximum over 1024-frame windows ending at its last frame and every
// 512 frames before, down to the last window holding one of its frames (so a
// sound is seen first in the call that mixed it, never earlier).
void snd_spectrum_set_active(bool active);
const float* snd_get_spectrum();

// SND_OUTPUT_FILE only: decodes, mixes and writes the output on from where it stands
// up to `frame` output frames since snd_init (nothing when it is there already). The
// file's header is brought up to date every second of output, so a process that
// stops short still leaves a playable file; snd_close finishes it.
bool snd_render_until(long long frame);
long long snd_rendered_frames();

// Periodic housekeeping from the main loop (usage figures, wakes the decoder).
void snd_update();
float snd_get_cpu_usage();                     // percent of one core, mixing and decoding
int snd_get_channels_playing();                // channels with an unpaused stream that has not ended

// For tests and benchmarks, without the mixer: decodes the next `frames` stereo frames
// at the mixing rate of a stream that is not on a channel into `out`; returns the
// frames written (fewer at the end of the file) or -1.
int snd_stream_decode(SndStream* stream, float* out, int frames);
// Number of streams open (opened and not closed).
int snd_open_streams();
// The spectrum analysis alone: 1024 mono samples in, 512 band magnitudes out.
void snd_spectrum_analyse(const float* samples, float* bands);
