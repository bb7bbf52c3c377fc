#pragma once

// What a media file holds: its duration, its kinds of streams and their main parameters, read through the
// encoder's embedded decoder. Also the time text of the cut tool and the inflation of compressed SWF files,
// which are probed through an uncompressed temporary copy.

#include <cstdint>
#include <string>

class TFFEncoder;

struct TMultiMediaInfo {
    int64_t Duration = 0; // microseconds
    bool HasVideo = false;
    bool HasAudio = false;
    int32_t Width = 0;  // of the last video stream
    int32_t Height = 0; // of the last video stream
    int32_t VideoKbps = 0;
    int32_t AudioKbps = 0;
    int32_t SampleRate = 0;
    double FrameRate = 0.0;
    std::string VideoCodec;
    std::string AudioCodec;
    int32_t FrameCount = 0; // video frames of the first video stream, else tenths of a second
    int32_t Channels = 0;
};

// False when the file is missing, not a regular file or empty (nothing else happens then). True when the
// encoder's embedded decoder opened it; the decoder stays open on it, except for a compressed SWF, whose
// temporary copy is closed and deleted. Throws when the open fails. Clears the encoder's tasks.
bool IsMediaFile(TFFEncoder& encoder, const std::string& fileName);

// Fills info (reset first, also when it throws) and returns true; every failure throws. Clears the encoder's
// tasks and leaves the embedded decoder with no file open.
bool GetMultiMediaInfo(TFFEncoder& encoder, const std::string& fileName, TMultiMediaInfo& info);

// How long the sound of a file (its first audio stream) really lasts when it is decoded, in microseconds,
// from the file's start: a header may claim more or less than the file holds. Decoding stops soon after
// limitUs is passed, so the result is then somewhat above limitUs. 0 when the file has no sound that decodes.
// Uses a decoder of its own; the encoder's is not touched.
int64_t DecodedSoundLength(const std::string& fileName, int64_t limitUs);

// durationUs / 1,000,000 x numerator / denominator in floating point, rounded to the nearest integer with
// halves to the even neighbour and saturated to the 32-bit range; 0 when the denominator is 0.
int32_t FrameCountOf(int64_t durationUs, int32_t numerator, int32_t denominator);

// "hh:mm:ss.zzz" from milliseconds; hours take as many digits as they need.
std::string FormatMsTime(int64_t ms);

// 1 for an uncompressed SWF ("FWS"), 2 for a compressed one ("CWS"), 0 otherwise and for files shorter than
// 4 bytes. Throws when the file cannot be opened.
int32_t GetSwfType(const std::string& fileName);

// Writes the uncompressed form of the compressed SWF source into target. Throws when the source cannot be
// read, its header is not sound or its compressed body ends early or is damaged; the target is then removed.
void SwfInflate(const std::string& source, const std::string& target);
