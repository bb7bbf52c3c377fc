#pragma once

// The frame rate a video output runs at. A container's word on its rate is not always the rate its pictures
// need: Matroska and WebM report the average rate of a clip whose rate changes, and an MP4's rate is guessed
// from its first pictures. Written at a rate too slow for a stretch of the clip, two pictures fall into one
// frame slot and one of them is lost. So the rate is learnt from the pictures' own time stamps.

#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/ffmpeg/MediaInput.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace encoder {

// The frame slot of that rate nearest to a time (slot 0 at time 0); a time exactly between two slots takes
// the earlier one, so that a window of n frame durations holds n pictures.
int64_t FrameSlot(int64_t timeUs, AVRational rate);

// The time stamps of a video stream's pictures on the input's timeline (microseconds from its start) from
// fromUs to before toUs, in the order of time. Read from the index where it lists every picture (MP4, MOV),
// otherwise by reading the stream's packets over that stretch without decoding them. stop, when set,
// interrupts the reading (StopRequested); a read error ends the list early, as the run itself reports it.
std::vector<int64_t> ReadPictureTimes(const ProbedInput& input, int stream, const std::atomic<bool>* stop,
                                      int64_t fromUs = 0, int64_t toUs = INT64_MAX);

// The rate for pictures at these times: the reported one when it loses none of them, otherwise the slowest
// common rate that loses none. A picture that follows another by less than half a frame slot is a stray
// time stamp (a broken or jittered one) rather than a fast stretch when such pictures are rare (one in a
// hundred at most): it does not make the rate faster. When no rate keeps every picture, the one that loses
// the fewest.
AVRational RateKeepingEveryPicture(AVRational reported, const std::vector<int64_t>& timesUs);

} // namespace encoder
