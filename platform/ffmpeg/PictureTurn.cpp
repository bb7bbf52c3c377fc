#include "platform/ffmpeg/PictureTurn.h"

#include "platform/ffmpeg/FFmpegLoader.h"

#include <charconv>
#include <cmath>

std::string PictureTurn::Filters() const {
    std::string filters;
    const auto add = [&](const std::string& filter) {
        if (!filters.empty())
            filters += ",";
        filters += filter;
    };
    switch (transpose) {
    case Transpose::CClockFlip:
        add("transpose=cclock_flip");
        break;
    case Transpose::Clock:
        add("transpose=clock");
        break;
    case Transpose::CClock:
        add("transpose=cclock");
        break;
    case Transpose::ClockFlip:
        add("transpose=clock_flip");
        break;
    case Transpose::None:
        break;
    }
    if (hflip)
        add("hflip");
    if (vflip)
        add("vflip");
    if (angle != 0) {
        // Written with a point whatever the locale.
        char number[64];
        const auto end = std::to_chars(number, number + sizeof number, angle, std::chars_format::fixed, 6);
        add("rotate=" + std::string(number, end.ptr) + "*PI/180");
    }
    return filters;
}

PictureTurn PictureTurnOf(const int32_t* matrix) {
    PictureTurn turn;
    if (!matrix)
        return turn;
    // The matrix gives the counter-clockwise angle; the pictures are turned back clockwise by it, the angle
    // rounded to a whole degree and brought into [0, 360).
    double theta = -std::round(ff().av_display_rotation_get(matrix));
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::isnan(theta)) // a matrix that flattens the picture: nothing sensible to do
        return turn;
    // A quarter turn may come with a mirror image: the matrix's signs tell which of the two transposes of
    // each direction it is.
    if (std::fabs(theta - 90) < 1.0) {
        turn.transpose = matrix[3] > 0 ? PictureTurn::Transpose::CClockFlip : PictureTurn::Transpose::Clock;
    } else if (std::fabs(theta - 180) < 1.0) {
        turn.hflip = matrix[0] < 0;
        turn.vflip = matrix[4] < 0;
    } else if (std::fabs(theta - 270) < 1.0) {
        turn.transpose = matrix[3] < 0 ? PictureTurn::Transpose::ClockFlip : PictureTurn::Transpose::CClock;
    } else if (std::fabs(theta) > 1.0) {
        turn.angle = theta;
    } else {
        turn.vflip = matrix[4] < 0;
    }
    return turn;
}

PictureTurn PictureTurnOf(const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = ff().av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return PictureTurn{};
    return PictureTurnOf(reinterpret_cast<const int32_t*>(data));
}
