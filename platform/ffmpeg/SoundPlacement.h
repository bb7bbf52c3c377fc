#pragma once

// Where a decoded frame of sound goes on its timeline. Sound is counted on sample by sample: each frame
// follows the one before, so that the time stamps' own jitter (millisecond stamps in Matroska and FLV, stamps
// rounded to a coarse time base) never inserts or drops a sample. Only when a frame's time stamp lies further
// from that running count than the threshold does the frame go where its stamp says, as the ffmpeg tool's
// aresample=async=1 does: a gap (a stretch the recorder dropped, damaged packets skipped, a jump) is then
// filled with silence of its length, and an overlap is cut away, so that everything after it keeps its place
// under its picture. Small gaps that add up are caught once together they pass the threshold, because the
// stamp is compared with the running count, not with the frame before.

#include <cstdint>
#include <optional>

// A tenth of a second, swresample's default hard-compensation threshold (min_hard_comp): far above the
// rounding of any container's stamps, below what is heard as sound out of step with its picture.
inline constexpr int64_t kSoundCompensationUs = 100000;

// The place, in samples at sampleRate on the timeline, of a frame whose first sample the running count puts
// at running. stamped is where the frame's time stamp puts it (none: the frame has no stamp). A stamp outside
// [earliest, latest] (the input's own span, latest < 0: unknown) is damaged: it is not followed, so that it
// cannot insert silence longer than the input or throw away what follows.
inline int64_t PlaceSound(int64_t running, std::optional<int64_t> stamped, int sampleRate, int64_t earliest,
                          int64_t latest) {
    if (!stamped || sampleRate <= 0)
        return running;
    const int64_t threshold = kSoundCompensationUs * sampleRate / 1000000;
    if (*stamped <= running + threshold && *stamped >= running - threshold)
        return running;
    if (*stamped < earliest || (latest >= 0 && *stamped > latest))
        return running;
    return *stamped;
}
