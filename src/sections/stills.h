// Stills: draws that show the same pixels in every frame while what they read
// stays the same (a background image), and the screen copies made of nothing else.
//
// A common way to make a sprite is a background drawn full screen, kept in an
// rtt texture by saveBuffer, which then clears the frame for the scene. The
// copy and its mipmaps cost more than most of the scene on a software driver,
// and every frame they make the same pixels. So a still section hands its draw
// to stills_draw with words that say everything its pixels depend on. The draw
// is held back until the next section that is not a still, or the frame's end.
// When saveBuffer finds that its texture already holds a frame made by the
// same words, it keeps the texture, and its colour clear then drops the
// held-back draws: the pixels on screen and in the texture are those the copy
// would have made.
#pragma once

#include <cstdint>

struct Section;

// On by default; off, every still draws at once and every copy is made.
void stills_set_enabled(bool on);

// The run loop: after the frame's clear; before the render of each enabled
// section; after the last section, before anything reads the frame.
void stills_frame_begin();
void stills_before_render(const Section* s);
void stills_frame_end();

// A still section's render: `draw` draws the section's pixels with
// dkernel.current set to it; `words` are everything those pixels depend on
// beyond the engine's default state (the texture and its upload, blending,
// the colour). Draws now when the frame is not made of stills only.
void stills_draw(const uint64_t* words, int count, void (*draw)());

// A section of a type that takes part (see stills.cpp), about to draw
// something that is not a still: held-back draws are made first, and the frame
// is no longer one of stills.
void stills_other_draw();

// saveBuffer: true when rtt texture `number` already holds what the frame
// shows now. False: the held-back draws have been made, the copy is due, and
// stills_copied(number) records what it held.
bool stills_kept(int number);
void stills_copied(int number);
// The colour buffer was cleared: held-back draws are dropped.
void stills_colour_cleared();
