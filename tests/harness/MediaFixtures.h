#pragma once

// Media fixtures made at test time with the ffmpeg command-line tool, and oracles that check outputs by
// decoding them with ffprobe/ffmpeg (independent of the program's own decoder).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A sine tone; amplitude is a fraction of full scale (0.5 = half). The container/codec follows the extension
// (.wav = PCM s16, .mp3 = libmp3lame, ...).
void MakeTone(const std::filesystem::path& path, double frequencyHz, double seconds, int sampleRate = 44100,
              int channels = 2, double amplitude = 0.5);

// A 20 s stereo sound without a gap (440 Hz left, 660 Hz right, half scale) in the container its extension
// names, as recorders write it: PCM in .wav, MP3 in .mkv and .flv (whose millisecond stamps jitter around the
// 26.12 ms frames), AAC in .m4a.
void MakeGaplessSound(const std::filesystem::path& path);

// A short WAV tone whose header claims sampleRate (a damaged or hostile file): the samples stay those of a
// 44.1 kHz tone.
void MakeToneClaimingRate(const std::filesystem::path& path, uint32_t sampleRate);

// A test-pattern video (mpeg4 in .mp4/.avi, flv1 in .flv, ...); with toneHz > 0 it carries a stereo 44.1 kHz
// tone of that frequency at amplitude 0.5 and the same length, without sound otherwise.
void MakeVideo(const std::filesystem::path& path, double seconds, int width = 160, int height = 120,
               int fps = 25, double toneHz = 0);

// A test-pattern video whose sound starts later than its picture, as the tool writes with -itsoffset: picture
// from 0 to seconds, a stereo 44.1 kHz tone of toneHz at amplitude 0.5 from soundStart to seconds (MP3 in
// .mp4/.avi, the container's default otherwise).
void MakeLateSoundVideo(const std::filesystem::path& path, double seconds, double soundStart, double toneHz);

// A 160x120 test-pattern video with AAC sound (a stereo 44.1 kHz tone of toneHz at amplitude 0.5), as phones
// write, whose bytes [middle, middle + count) are then overwritten with a fixed pseudo-random pattern: the
// packets there, of sound and picture, are damaged; the file's structure stays whole.
void MakeDamagedVideo(const std::filesystem::path& path, double seconds, double toneHz, size_t count);

// A recording with a stretch the recorder dropped: 6 s of 320x240 H.264 test pattern at 25 fps with AAC
// sound of a mono tone at amplitude 0.125 spread to two channels, 440 Hz from 0 to 2 s, no sound packets at
// all from 2 to 4 s (the time stamps jump), 880 Hz from 4 to 6 s. The container follows the extension (.mkv,
// .mp4, .ts, ...).
void MakeSoundGapVideo(const std::filesystem::path& path);

// seconds of 160x120 mpeg4 test pattern in .mp4 with stereo AAC sound (a tone at amplitude 0.5, 440 Hz in
// the first half, 880 Hz in the second) of which every sound packet timed in [damagedFrom, damagedTo) is
// overwritten with a fixed pseudo-random pattern: the decoder skips them; picture and file stay whole.
void MakeDamagedSoundVideo(const std::filesystem::path& path, double seconds, double damagedFrom,
                           double damagedTo);

// Two 3 s recordings of a broadcast (MPEG-2 and MP2 in .ts) put one after the other byte for byte, the
// second's time stamps starting 0.5 s before the first's end: mono tones at amplitude 0.5 spread to two
// channels, 440 Hz in the
// first, 660 Hz in the second's first 0.5 s (which overlaps the first) and 880 Hz after.
void MakeOverlappingSoundStream(const std::filesystem::path& path);

// 10 s of a stereo 440 Hz tone at amplitude 0.5, MP3 in Matroska, whose second cluster's time code is
// damaged to say 65 s: the stamps of its sound (from 5 s to 10 s) lie far beyond the file's end.
void MakeDamagedStampSound(const std::filesystem::path& path);

// Sound whose time stamps do not run on sample after sample, and where its tones are on its picture's
// timeline: each sound where its stamps put it, a gap silent, an overlap cut away.
struct ToneWindow {
    double hz = 0;
    double from = 0; // seconds on the timeline
    double to = 0;
    bool sounds = true; // at the tone's level, or not at all
};
struct TimelineSound {
    std::string name; // a file name; its extension gives the container
    std::function<void(const std::filesystem::path&)> make;
    double seconds = 0;   // of sound on the timeline
    double level = 0;     // of its tones, in sample units
    double highStart = 0; // where its 880 Hz begins
    std::vector<ToneWindow> windows;
};
// A stretch the recorder dropped in .mkv, .mp4 and .ts (MakeSoundGapVideo), damaged sound packets skipped
// (MakeDamagedSoundVideo, 10 s, damaged from 1.5 to 4 s) and an overlap (MakeOverlappingSoundStream).
std::vector<TimelineSound> TimelineSounds();

// Checks decoded 44.1 kHz stereo sound against the case: its length (when checkLength), where its 880 Hz
// begins and its tone windows, all shifted by shift seconds (the case's time 0 at shift in the sound).
void ExpectSoundOnTimeline(const std::vector<int16_t>& stereo, const TimelineSound& sound, double shift = 0,
                           bool checkLength = true);

// Overwrites the given byte ranges (offset, length) of a file with a fixed pseudo-random pattern.
void DamageBytes(const std::filesystem::path& path, const std::vector<std::pair<int64_t, int64_t>>& ranges);

// Where the packets of one stream lie in a file: (byte offset, size) of each, by ffprobe.
std::vector<std::pair<int64_t, int64_t>> PacketRanges(const std::filesystem::path& path, int streamIndex);

// What the ffmpeg tool reports (errors only) while it decodes every stream of the file.
std::string ToolDecodeErrors(const std::filesystem::path& path);

// A file of two video and two audio streams, 2 s each, in the order video, audio, video, audio: 160x120
// test pattern at 25 fps, a stereo 440 Hz tone at 44.1 kHz, 64x48 test pattern at 10 fps and a mono 880 Hz
// tone at 22.05 kHz. codecs are the encoder options, e.g. {"-c:v", "mpeg4", "-c:a", "pcm_s16le"}.
void MakeFourStreams(const std::filesystem::path& path, const std::vector<std::string>& codecs);

// A portrait scene, width x height as it is seen (upper half red, lower half blue), stored the way a phone
// stores it: the pictures turned and the file's display matrix telling players to turn them back. rotate is
// the value written with the tool's "-metadata:s:v rotate=" on a copy (90, -90, 180, 270; 0 stores the
// scene upright without a matrix). mpeg4 in .mp4 at 25 fps; with toneHz > 0 a stereo 44.1 kHz tone too.
void MakeTurnedVideo(const std::filesystem::path& path, int rotate, int width = 360, int height = 640,
                     double seconds = 1.0, double toneHz = 0);

// count numbered frames at fps frames per second, 160x120 H.264 in .mp4 (a phone's codec): frame n (from
// first on) is a flat grey of luma 16 + 3 n, so that a decoded picture tells which frame it is (n < 70).
void MakeNumberedFrames(const std::filesystem::path& path, int first, int count, int fps);

// A variable-rate clip as a phone records it: 30 numbered frames at 30 fps (0 to 29) followed by 30 at 15 fps
// (30 to 59), joined into one file without re-encoding: 60 frames in 3 s, an average of 20 fps.
void MakeVariableRateVideo(const std::filesystem::path& path);

// A 160x120 25 fps clip of seconds whose frame n is a flat grey of luma 16 + 3 (n mod 70), so that a
// decoded picture tells which frame it is within any 70 in a row (see DecodeNumberedFrames), with a stereo
// 44.1 kHz tone at amplitude 0.5 of 440 Hz that turns to 880 Hz at switchSeconds. codecs are the encoder
// and muxer options, e.g. {"-c:v", "libx264", "-g", "50", "-c:a", "mp2"} for a TV recorder's .ts.
void MakeCountedClip(const std::filesystem::path& path, double seconds, double switchSeconds,
                     const std::vector<std::string>& codecs);

// A phone's or screen recorder's clip whose rate changes: a 320x240 test pattern, by default 4 s at 30 fps
// then 4 s at 15 fps (180 pictures, each unlike the one before), with a 440 Hz tone over the whole, each
// picture at its own time. H.264 and AAC in .mp4, that remuxed into .mkv, or encoded again from that into
// .webm (VP8 and Vorbis) with the times kept; a Matroska or WebM header then claims the average rate.
void MakeVariableRateClip(const std::filesystem::path& path, int firstFps = 30, int firstSeconds = 4,
                          int thenFps = 15, int thenSeconds = 4);

// Runs ffmpeg with the given arguments (after "-v error -y"); fails the test when it fails.
void RunFFmpeg(const std::vector<std::string>& arguments);

struct ProbedStream {
    std::string type;  // "video", "audio", "subtitle", ...
    std::string codec; // codec_name
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    double duration = -1;       // seconds; -1 when unknown
    double frameRate = 0;       // avg_frame_rate
    double realFrameRate = 0;   // r_frame_rate
    bool displayMatrix = false; // the stream carries a display matrix (a picture to be turned when shown)
    int64_t frames = -1;        // nb_read_frames when counted
    bool attachedPicture = false;
};

struct ProbedMedia {
    bool ok = false;
    std::string formatName;
    double duration = -1; // seconds
    std::vector<ProbedStream> streams;
    int count(const std::string& type) const;
    const ProbedStream* first(const std::string& type) const;
};

// ffprobe of a file; countFrames decodes every frame to count them (slower).
ProbedMedia ProbeMedia(const std::filesystem::path& path, bool countFrames = false);

// The first video picture at or after atSeconds as stored, 24-bit RGB, without the turn a display matrix
// would ask for: an output is judged by what it holds, not by what a player makes of it.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    // The mean colour of a block of rows, from fromRow to toRow (excluded), as 0xRRGGBB.
    uint32_t RowsColour(int fromRow, int toRow) const;
};
Picture DecodePicture(const std::filesystem::path& path, double atSeconds = 0);

// Every picture of the file's first video stream as it comes out of its decoder (none repeated or dropped to
// fit a rate): its time and the number its grey tells (see MakeNumberedFrames), -1 for another picture.
struct DecodedFrame {
    double time = 0;
    int number = -1;
};
std::vector<DecodedFrame> DecodeNumberedFrames(const std::filesystem::path& path);

// The times of the pictures of the file's first video stream that differ from the picture before them (by
// the tool's mpdecimate filter): every distinct picture once, where it is first shown.
std::vector<double> DistinctPictureTimes(const std::filesystem::path& path);

// Checks that the output shows every distinct picture of the source, once each (a picture repeated to fill
// a constant rate aside), each where the source shows it: apart from an offset common to all (a container
// may start its picture a little late), within one frame slot of slotSeconds, so without drift.
void ExpectSameDistinctPictures(const std::filesystem::path& output, const std::filesystem::path& source,
                                double slotSeconds = 1.0 / 30);

// Checks that the output's video is width x height, carries no display matrix a player would apply on top,
// and that its picture at atSeconds stands upright as stored: the red half of a MakeTurnedVideo scene on top,
// the blue half below.
void ExpectUpright(const std::filesystem::path& output, int width, int height, double atSeconds = 0.2);

// Where the numbered frames of MakeVariableRateVideo stand in it: 30 fps for frames 0 to 29, then 15 fps.
double VariableRateTime(int number);

// Checks that every one of count numbered frames appears in the output and no other picture does, each first
// shown where timeOf says (within half a frame slot of slotSeconds), so in the source's order.
void ExpectEveryNumberedFrame(const std::filesystem::path& output, const std::function<double(int)>& timeOf,
                              int count = 60, double slotSeconds = 1.0 / 30);

// The file's first audio stream decoded to interleaved signed 16-bit PCM at the given rate and channel count.
// onTimeline: each sound where its time stamps put it, a gap filled with silence, as the tool's
// aresample=async=1 gives it; otherwise sample after sample as decoded.
std::vector<int16_t> DecodeAudio(const std::filesystem::path& path, int sampleRate = 44100, int channels = 2,
                                 bool onTimeline = false);

// One channel of interleaved PCM.
std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel);

// The amplitude (in sample units, peak) of frequencyHz in samples[start, start+length), by a Goertzel filter.
double ToneAmplitude(const std::vector<int16_t>& samples, int sampleRate, double frequencyHz, size_t start,
                     size_t length);

// Where frequencyHz begins to sound in samples (one channel), at or after fromSeconds: the start of the first
// 20 ms stretch, in steps of 5 ms, where its amplitude reaches half of level. -1 when it never does.
double ToneOnset(const std::vector<int16_t>& samples, int sampleRate, double frequencyHz, double level,
                 double fromSeconds = 0);

} // namespace testsupport
