#pragma once

// How the pictures of a video stream are turned to be seen upright. A phone stores its pictures as the sensor
// saw them and notes in the file's display matrix how a player must turn them; an encoded output carries no
// such note, so its pictures are turned before anything else is done to them, exactly as the ffmpeg
// command-line tool turns them by default (its -autorotate): a quarter turn by a transpose, a half turn by
// mirroring both ways, another angle by rotating within the same frame.

#include "platform/ffmpeg/FFmpegApi.h"

#include <cstdint>
#include <string>

struct PictureTurn {
    // The transpose filter's directions, in its own numbering.
    enum class Transpose { None = -1, CClockFlip = 0, Clock = 1, CClock = 2, ClockFlip = 3 };

    Transpose transpose = Transpose::None;
    bool hflip = false;
    bool vflip = false;
    double angle = 0; // degrees clockwise, when the turn is not a multiple of a quarter; 0 otherwise

    bool IsNone() const { return transpose == Transpose::None && !hflip && !vflip && angle == 0; }
    // Width and height trade places: a portrait picture stored lying on its side.
    bool SwapsSides() const { return transpose != Transpose::None; }
    // The filters that turn the pictures, joined by commas, in filter-graph syntax; empty when none.
    std::string Filters() const;

    bool operator==(const PictureTurn&) const = default;
};

// The turn a display matrix (nine 16.16 and 2.30 fixed-point numbers) asks for; none without one.
PictureTurn PictureTurnOf(const int32_t* displayMatrix);

// The turn of a stream, from the display matrix of its side data.
PictureTurn PictureTurnOf(const AVStream* stream);
