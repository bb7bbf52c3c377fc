/*
 * Makes media fixtures by running the ffmpeg tool on lavfi test sources. Some makers then patch
 * the bytes: a WAV header's rate fields, a Matroska cluster's time code, or pseudo-random damage
 * at byte ranges that ffprobe reports. Outputs are inspected through ffprobe JSON, raw decodes to
 * RGB or 16-bit samples, and showinfo logs. RunFFmpeg reports a failed run as a fatal gtest
 * failure, so makers with several steps check HasFatalFailure before touching the file. Sound is
 * judged by one frequency's amplitude from a Goertzel filter, and pictures by row colours or a
 * frame number written into the luma.
 */
#include "tests/harness/MediaFixtures.h"

#include "tests/harness/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace testsupport {

namespace {

// "%.6f" always prints a plain decimal, so 0.2 becomes "0.200000", ready to drop into filter
// expressions and option values.
std::string Num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    return buffer;
}

// "30000/1001" gives about 29.97. A missing or zero denominator, or a text without exactly one
// '/', gives 0.
double ParseRate(const QString& rate) {
    const auto parts = rate.split('/');
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

} // namespace

void RunFFmpeg(const std::vector<std::string>& arguments) {
    // No banner, no reading of standard input, errors only, and existing outputs overwritten.
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const CommandResult r = RunCommand("ffmpeg", all);
    // A fatal assertion only returns from this function, which is why callers check
    // HasFatalFailure afterwards.
    ASSERT_EQ(r.exitCode, 0) << "ffmpeg failed: " << r.output;
}

void MakeTone(const std::filesystem::path& path, double frequencyHz, double seconds, int sampleRate,
              int channels, double amplitude) {
    // For example, amplitude 0.5 at 440 Hz gives "0.500000*sin(2*PI*440.000000*t)". The '|'-joined
    // copies give aevalsrc one identical channel each.
    const std::string expr = Num(amplitude) + "*sin(2*PI*" + Num(frequencyHz) + "*t)";
    std::string exprs = expr;
    for (int c = 1; c < channels; ++c)
        exprs += "|" + expr;
    RunFFmpeg({"-f", "lavfi", "-i",
               "aevalsrc=" + exprs + ":s=" + std::to_string(sampleRate) + ":d=" + Num(seconds),
               path.string()});
}

void MakeGaplessSound(const std::filesystem::path& path) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=44100:d=20"};
    const std::string ext = path.extension().string();
    // Matroska and FLV get MP3, M4A gets AAC, and other extensions use whatever the tool picks for
    // the container.
    if (ext == ".mkv" || ext == ".flv")
        args.insert(args.end(), {"-c:a", "libmp3lame"});
    else if (ext == ".m4a")
        args.insert(args.end(), {"-c:a", "aac"});
    args.push_back(path.string());
    RunFFmpeg(args);
}

// The WAV data stays 0.2 s of 44100 Hz mono, but after the patch its header claims sampleRate.
void MakeToneClaimingRate(const std::filesystem::path& path, uint32_t sampleRate) {
    MakeTone(path, 440, 0.2, 44100, 1);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 44u);
    // This relies on the 12-byte RIFF header being followed at once by the fmt chunk, whose body
    // starts at byte 20. That puts the sample rate at byte 24 and the byte rate at byte 28.
    ASSERT_EQ(bytes.substr(12, 4), "fmt ") << "the tool wrote another chunk first";
    // Mono 16-bit: the byte rate is twice the sample rate. Both fields are little-endian.
    const uint32_t fields[2] = {sampleRate, sampleRate * 2};
    // For example, 8000 writes 40 1F 00 00 at bytes 24 to 27 and 16000 writes 80 3E 00 00 at bytes
    // 28 to 31.
    for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 4; ++i)
            bytes[24 + f * 4 + i] = static_cast<char>((fields[f] >> (8 * i)) & 0xff);
    WriteFile(path, bytes);
}

void MakeVideo(const std::filesystem::path& path, double seconds, int width, int height, int fps,
               double toneHz) {
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
                                         ":rate=" + std::to_string(fps) + ":duration=" + Num(seconds)};
    // An audio input is added only for a positive toneHz, made stereo by repeating the expression.
    if (toneHz > 0) {
        const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + Num(seconds)});
    }
    const std::string ext = path.extension().string();
    // MPEG-4 video for MP4, AVI and Matroska, and MP3 sound for MP4, AVI and FLV; other extensions
    // use the tool's choices.
    if (ext == ".mp4" || ext == ".avi" || ext == ".mkv")
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5"});
    if (toneHz > 0 && (ext == ".mp4" || ext == ".avi" || ext == ".flv"))
        args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "4"});
    args.push_back(path.string());
    RunFFmpeg(args);
}

void MakeLateSoundVideo(const std::filesystem::path& path, double seconds, double soundStart, double toneHz) {
    const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
    // -itsoffset delays the audio input by soundStart, and its length of seconds - soundStart
    // makes both streams end together. For example, 5 s with sound from 2 s gives 3 s of tone from
    // 2 s to 5 s.
    std::vector<std::string> args = {
        "-f",         "lavfi",
        "-i",         "testsrc=size=160x120:rate=25:duration=" + Num(seconds),
        "-itsoffset", Num(soundStart),
        "-f",         "lavfi",
        "-i",         "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + Num(seconds - soundStart)};
    const std::string ext = path.extension().string();
    if (ext == ".mp4" || ext == ".avi")
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame", "-q:a", "4"});
    args.push_back(path.string());
    RunFFmpeg(args);
}

void MakeSoundGapVideo(const std::filesystem::path& path) {
    // The tone switches from 440 to 880 Hz at 3 s, and aselect cuts 2 to 4 s out of the sound.
    // TimelineSounds' gap windows describe exactly this.
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i",
               "aevalsrc='0.125*sin(2*PI*if(lt(t,3),440,880)*t)':s=44100:d=6", "-af",
               "aselect='not(between(t,2,4))'", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
               "-ac", "2", path.string()});
}

void MakeDamagedSoundVideo(const std::filesystem::path& path, double seconds, double damagedFrom,
                           double damagedTo) {
    // The switch happens half-way: for 10 s, 440 Hz until 5 s, then 880 Hz.
    const std::string expr = "0.5*sin(2*PI*if(lt(t," + Num(seconds / 2) + "),440,880)*t)";
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + Num(seconds), "-f", "lavfi",
               "-i", "aevalsrc='" + expr + "|" + expr + "':s=44100:d=" + Num(seconds), "-c:v", "mpeg4",
               "-q:v", "5", "-c:a", "aac", "-b:a", "128k", path.string()});
    if (::testing::Test::HasFatalFailure())
        return;
    // Stream 1 is the audio input. Each of its packets whose pts_time falls in [damagedFrom,
    // damagedTo) is overwritten in place at its byte position.
    const CommandResult r =
        RunCommand("ffprobe", {"-v", "error", "-select_streams", "1", "-show_entries",
                               "packet=pts_time,pos,size", "-of", "csv=p=0", path.string()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const QString& line : QString::fromStdString(r.output).split('\n', Qt::SkipEmptyParts)) {
        const auto fields = line.trimmed().split(','); // "pts_time,size,pos"
        if (fields.size() >= 3 && fields[0].toDouble() >= damagedFrom && fields[0].toDouble() < damagedTo)
            ranges.emplace_back(fields[2].toLongLong(), fields[1].toLongLong());
    }
    ASSERT_FALSE(ranges.empty());
    DamageBytes(path, ranges);
}

void MakeOverlappingSoundStream(const std::filesystem::path& path) {
    TempDir dir;
    const auto first = dir / "first.ts";
    const auto second = dir / "second.ts";
    // The second file's time stamps start at 2.5 s while its first lasts 3 s, so joined end to end
    // their sounds overlap from 2.5 to 3 s. The second file's 660 Hz lasts its first 0.5 s, that
    // is 2.5 to 3.0 s on the timeline, before 880 Hz.
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
               "aevalsrc='0.5*sin(2*PI*440*t)':s=44100:d=3", "-c:v", "mpeg2video", "-c:a", "mp2", "-ac", "2",
               first.string()});
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
               "aevalsrc='0.5*sin(2*PI*if(lt(t,0.5),660,880)*t)':s=44100:d=3", "-c:v", "mpeg2video", "-c:a",
               "mp2", "-ac", "2", "-output_ts_offset", "2.5", second.string()});
    if (::testing::Test::HasFatalFailure())
        return;
    WriteFile(path, ReadFile(first) + ReadFile(second));
}

void MakeDamagedStampSound(const std::filesystem::path& path) {
    // The path is expected to name a Matroska file, since the code below walks its clusters.
    MakeTone(path, 440, 10, 44100, 2, 0.5);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string bytes = ReadFile(path);
    // Cluster: its ID, its size (an EBML number), perhaps a CRC-32 element, then its time code element.
    const std::string clusterId = "\x1F\x43\xB6\x75";
    size_t cluster = bytes.find(clusterId);
    ASSERT_NE(cluster, std::string::npos);
    cluster = bytes.find(clusterId, cluster + 4);
    ASSERT_NE(cluster, std::string::npos) << "the file must have a second cluster";
    size_t at = cluster + 4;
    // An EBML size's length is the position of the first set bit in its first byte: 0x81 is one
    // byte, 0x41 two, 0x01 eight. The loop stops at 8.
    const auto first = static_cast<uint8_t>(bytes[at]);
    int sizeLength = 1;
    while (sizeLength < 8 && !(first & (0x80 >> (sizeLength - 1))))
        ++sizeLength;
    at += static_cast<size_t>(sizeLength);
    // This skips the CRC element's ID byte, its one-byte size and its data. For example, a size
    // byte of 0x84 means 4 bytes of data, so 6 bytes are skipped.
    if (static_cast<uint8_t>(bytes[at]) == 0xBF) // CRC-32
        at += 2 + (static_cast<uint8_t>(bytes[at + 1]) & 0x7f);
    ASSERT_EQ(static_cast<uint8_t>(bytes[at]), 0xE7) << "a cluster's time code";
    const int length = static_cast<uint8_t>(bytes[at + 1]) & 0x7f;
    ASSERT_EQ(length, 2) << "a time code of two bytes (milliseconds)";
    // 65000 is written big-endian as FD E8, so this cluster claims a time code of 65000 ms.
    bytes[at + 2] = static_cast<char>(65000 >> 8);
    bytes[at + 3] = static_cast<char>(65000 & 0xff);
    WriteFile(path, bytes);
}

std::vector<TimelineSound> TimelineSounds() {
    // Amplitudes 0.125 and 0.5; a mono tone spread to two channels sounds 3 dB lower on each.
    const double quiet = 4096 * M_SQRT1_2;
    const double loud = 16384;
    const double loudSpread = loud * M_SQRT1_2;
    // Each window is {hz, from, to, sounds}. The margins of about 0.2 s keep every window clear of
    // the edges of the gap, where the tone starts and stops.
    const std::vector<ToneWindow> gapWindows = {
        {440, 0.2, 1.8, true}, {440, 2.2, 3.9, false}, {880, 2.2, 3.9, false}, {880, 4.2, 5.8, true}};
    std::vector<TimelineSound> sounds;
    for (const char* name : {"gap.mkv", "gap.mp4", "gap.ts"})
        sounds.push_back({name, MakeSoundGapVideo, 6.0, quiet, 4.0, gapWindows});
    sounds.push_back(
        {"damaged_sound.mp4",
         [](const std::filesystem::path& p) { MakeDamagedSoundVideo(p, 10, 1.5, 4); },
         10.0,
         loud,
         5.0,
         {{440, 0.2, 1.4, true}, {440, 1.7, 3.8, false}, {440, 4.2, 4.9, true}, {880, 5.2, 9.8, true}}});
    sounds.push_back({"overlap.ts",
                      MakeOverlappingSoundStream,
                      5.5,
                      loudSpread,
                      3.0,
                      {{440, 0.2, 2.9, true}, {660, 2.5, 3.6, false}, {880, 3.1, 5.3, true}}});
    return sounds;
}

void ExpectSoundOnTimeline(const std::vector<int16_t>& stereo, const TimelineSound& sound, double shift,
                           bool checkLength) {
    SCOPED_TRACE(sound.name);
    const std::vector<int16_t> left = Channel(stereo, 2, 0);
    if (checkLength) {
        EXPECT_NEAR(left.size() / 44100.0, sound.seconds, 0.08) << "seconds of sound";
    }
    // Every expected time moves by shift. For example, with shift 0.5, the window 0.2 to 1.8 s is
    // measured from sample 0.7 × 44100 = 30870. The onset search starts at the shift, or at 0 for
    // a negative shift.
    EXPECT_NEAR(ToneOnset(left, 44100, 880, sound.level, std::max(0.0, shift)), sound.highStart + shift, 0.05)
        << "where the 880 Hz begins";
    for (const ToneWindow& w : sound.windows) {
        const size_t start = static_cast<size_t>((w.from + shift) * 44100);
        const size_t length = static_cast<size_t>((w.to - w.from) * 44100);
        // A window running past the decoded sound is a fatal failure for the remaining windows.
        ASSERT_LE(start + length, left.size()) << w.hz << " Hz from " << w.from + shift << " s";
        const double amplitude = ToneAmplitude(left, 44100, w.hz, start, length);
        if (w.sounds) {
            // Heard windows must lie within 15% of the expected level, and silent ones below 3% of
            // it.
            EXPECT_NEAR(amplitude, sound.level, sound.level * 0.15)
                << w.hz << " Hz from " << w.from + shift << " to " << w.to + shift << " s";
        } else {
            EXPECT_LT(amplitude, sound.level * 0.03)
                << "no " << w.hz << " Hz from " << w.from + shift << " to " << w.to + shift << " s";
        }
    }
}

void DamageBytes(const std::filesystem::path& path, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    std::string bytes = ReadFile(path);
    // A fixed seed makes the damage the same on every run. The state carries on across ranges, and
    // each byte takes bits 16 to 23 of the state.
    uint32_t state = 12345;
    for (const auto& [offset, length] : ranges) {
        // A bad range stops the function before anything is written, so the file stays as it was.
        ASSERT_GE(offset, 0);
        ASSERT_LE(static_cast<size_t>(offset + length), bytes.size());
        for (int64_t i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            bytes[static_cast<size_t>(offset + i)] = static_cast<char>(state >> 16);
        }
    }
    WriteFile(path, bytes);
}

void MakeDamagedVideo(const std::filesystem::path& path, double seconds, double toneHz, size_t count) {
    const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
    RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=" + Num(seconds), "-f", "lavfi",
               "-i", "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + Num(seconds), "-c:v", "mpeg4", "-q:v",
               "5", "-c:a", "aac", "-b:a", "128k", path.string()});
    if (::testing::Test::HasFatalFailure())
        return;
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(path));
    // count bytes are overwritten from the middle of the file onwards.
    DamageBytes(path, {{size / 2, static_cast<int64_t>(count)}});
}

// One (offset, size) pair per packet of the stream. A failed probe is only a non-fatal failure,
// and it returns whatever lines were parsed.
std::vector<std::pair<int64_t, int64_t>> PacketRanges(const std::filesystem::path& path, int streamIndex) {
    const CommandResult r =
        RunCommand("ffprobe", {"-v", "error", "-select_streams", std::to_string(streamIndex), "-show_entries",
                               "packet=pos,size", "-of", "csv=p=0", path.string()});
    std::vector<std::pair<int64_t, int64_t>> ranges;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    for (const QString& line : QString::fromStdString(r.output).split('\n', Qt::SkipEmptyParts)) {
        // "size,pos", with a trailing field when the packet carries side data.
        const auto fields = line.trimmed().split(',');
        if (fields.size() >= 2)
            ranges.emplace_back(fields[1].toLongLong(), fields[0].toLongLong());
    }
    return ranges;
}

// Decodes every stream to the null muxer and returns whatever the tool printed at error level.
std::string ToolDecodeErrors(const std::filesystem::path& path) {
    const CommandResult r = RunCommand(
        "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    return r.output;
}

void MakeFourStreams(const std::filesystem::path& path, const std::vector<std::string>& codecs) {
    // The -map order makes the outputs video 160x120, stereo 440 Hz at 44100, video 64x48, then
    // mono 880 Hz at 22050. Video and audio alternate, and the codec options apply to that order.
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",   "testsrc=size=160x120:rate=25:duration=2",
        "-f",   "lavfi", "-i",   "testsrc=size=64x48:rate=10:duration=2",
        "-f",   "lavfi", "-i",   "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=2",
        "-f",   "lavfi", "-i",   "aevalsrc=0.5*sin(2*PI*880*t):s=22050:d=2",
        "-map", "0",     "-map", "2",
        "-map", "1",     "-map", "3"};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(path.string());
    RunFFmpeg(args);
}

void MakeTurnedVideo(const std::filesystem::path& path, int rotate, int width, int height, double seconds,
                     double toneHz) {
    // Each colour fills half the height, so the stacked scene is width x height, red above blue
    // when upright, as ExpectUpright checks.
    const std::string half = std::to_string(width) + "x" + std::to_string(height / 2);
    const std::string rate = ":r=25:d=" + Num(seconds);
    // The picture as the sensor saw it: turned the other way from how the display matrix turns it back.
    const int quarter = ((rotate % 360) + 360) % 360;
    const std::string stored = quarter == 90    ? ",transpose=clock"
                               : quarter == 270 ? ",transpose=cclock"
                               : quarter == 180 ? ",hflip,vflip"
                                                : "";
    const std::string scene = "color=red:s=" + half + rate + ",format=yuv420p[top];color=blue:s=" + half +
                              rate + ",format=yuv420p[bottom];[top][bottom]vstack" + stored + "[v]";
    TempDir work;
    const auto sensor = work / ("sensor" + path.extension().string());
    std::vector<std::string> args;
    // When there is a tone, the audio is input 0 and the scene comes from filter_complex, so the
    // streams are mapped by label and 0:a.
    if (toneHz > 0) {
        const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
        args = {"-f", "lavfi", "-i", "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + Num(seconds)};
    }
    args.insert(args.end(), {"-filter_complex", scene, "-map", "[v]", "-c:v", "mpeg4", "-q:v", "2"});
    if (toneHz > 0)
        args.insert(args.end(), {"-map", "0:a", "-c:a", "libmp3lame", "-q:a", "4"});
    args.push_back(sensor.string());
    RunFFmpeg(args);
    if (::testing::Test::HasFatalFailure())
        return;
    // With no turn, no rotate tag is needed and the first encode is the result.
    if (quarter == 0) {
        std::filesystem::copy_file(sensor, path, std::filesystem::copy_options::overwrite_existing);
        return;
    }
    // The second pass copies the streams unchanged and only tags the video stream with the rotate
    // value.
    RunFFmpeg({"-i", sensor.string(), "-map", "0", "-c", "copy", "-metadata:s:v",
               "rotate=" + std::to_string(rotate), path.string()});
}

void MakeNumberedFrames(const std::filesystem::path& path, int first, int count, int fps) {
    // Frame N carries luma 16 + 3 × (N + first), which DecodeNumberedFrames reads back. For
    // example, first 30 gives frame 0 luma 106. A key frame comes every fps frames.
    RunFFmpeg({"-f", "lavfi", "-i",
               "color=c=black:s=160x120:r=" + std::to_string(fps) + ",format=yuv420p,geq=lum=16+3*(N+" +
                   std::to_string(first) + "):cb=128:cr=128",
               "-frames:v", std::to_string(count), "-c:v", "libx264", "-g", std::to_string(fps), "-pix_fmt",
               "yuv420p", path.string()});
}

void MakeCountedClip(const std::filesystem::path& path, double seconds, double switchSeconds,
                     const std::vector<std::string>& codecs) {
    // The luma is 16 + 3 × (N mod 70), so the numbers repeat every 70 frames, that is every 2.8 s
    // at 25 fps, and frame 70 reads as 0.
    const std::string tone = "0.5*sin(2*PI*if(lt(t," + Num(switchSeconds) + "),440,880)*t)";
    std::vector<std::string> args = {"-f",
                                     "lavfi",
                                     "-i",
                                     "color=c=black:s=160x120:r=25:d=" + Num(seconds) +
                                         ",format=yuv420p,geq=lum='16+3*mod(N,70)':cb=128:cr=128",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "aevalsrc='" + tone + "|" + tone + "':s=44100:d=" + Num(seconds)};
    args.insert(args.end(), codecs.begin(), codecs.end());
    args.push_back(path.string());
    RunFFmpeg(args);
}

void MakeVariableRateVideo(const std::filesystem::path& path) {
    TempDir work;
    const auto fast = work / "fast.mp4";
    const auto slow = work / "slow.mp4";
    // 30 frames at 30 fps numbered 0 to 29 fill 1 s. Then 30 frames at 15 fps numbered 30 to 59
    // fill 2 s. VariableRateTime gives each frame's expected time.
    MakeNumberedFrames(fast, 0, 30, 30);
    MakeNumberedFrames(slow, 30, 30, 15);
    const auto list = work / "parts.txt";
    WriteFile(list, "file '" + fast.string() + "'\nfile '" + slow.string() + "'\n");
    RunFFmpeg({"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", path.string()});
}

void MakeVariableRateClip(const std::filesystem::path& path, int firstFps, int firstSeconds, int thenFps,
                          int thenSeconds) {
    const std::string ext = path.extension().string();
    TempDir work;
    // The MP4 is always made, in the work folder unless it is the target. The Matroska file is
    // remuxed from it, and WebM is encoded from the Matroska file.
    const auto mp4 = ext == ".mp4" ? path : work / "clip.mp4";
    const auto mkv = ext == ".mkv" ? path : work / "clip.mkv";
    const auto pattern = [](int fps, int seconds) {
        return "testsrc2=size=320x240:rate=" + std::to_string(fps) + ":duration=" + std::to_string(seconds);
    };
    // concat joins the two frame rates, and vfr keeps each picture's own time. The sine covers
    // both parts, and the track time scale is 90000.
    RunFFmpeg({"-f",
               "lavfi",
               "-i",
               pattern(firstFps, firstSeconds),
               "-f",
               "lavfi",
               "-i",
               pattern(thenFps, thenSeconds),
               "-f",
               "lavfi",
               "-i",
               "sine=f=440:d=" + std::to_string(firstSeconds + thenSeconds),
               "-filter_complex",
               "[0:v][1:v]concat=n=2:v=1:a=0[v]",
               "-map",
               "[v]",
               "-map",
               "2:a",
               "-fps_mode",
               "vfr",
               "-c:v",
               "libx264",
               "-preset",
               "ultrafast",
               "-c:a",
               "aac",
               "-ac",
               "2",
               "-video_track_timescale",
               "90000",
               mp4.string()});
    if (ext == ".mp4")
        return;
    RunFFmpeg({"-i", mp4.string(), "-c", "copy", mkv.string()});
    // Encoded from the Matroska file, whose claim the WebM file takes over.
    if (ext == ".webm")
        RunFFmpeg({"-i", mkv.string(), "-fps_mode", "passthrough", "-enc_time_base", "-1", "-c:v", "libvpx",
                   "-b:v", "1M", "-threads", "1", "-c:a", "libvorbis", path.string()});
}

// Attached pictures such as cover art are not counted as streams of their type.
int ProbedMedia::count(const std::string& type) const {
    int n = 0;
    for (const auto& s : streams)
        n += s.type == type && !s.attachedPicture;
    return n;
}

const ProbedStream* ProbedMedia::first(const std::string& type) const {
    for (const auto& s : streams)
        if (s.type == type && !s.attachedPicture)
            return &s;
    return nullptr;
}

// ok stays false when ffprobe fails or prints no JSON object. Missing durations read as -1 and a
// missing sample rate as 0. frames stays -1 unless countFrames asks ffprobe for nb_read_frames.
ProbedMedia ProbeMedia(const std::filesystem::path& path, bool countFrames) {
    std::vector<std::string> args = {"-v", "error", "-of", "json", "-show_format", "-show_streams"};
    if (countFrames)
        args.push_back("-count_frames");
    args.push_back(path.string());
    ProbedMedia media;
    const CommandResult r = RunCommand("ffprobe", args);
    if (r.exitCode != 0)
        return media;
    const auto json = QJsonDocument::fromJson(QByteArray::fromStdString(r.output)).object();
    if (json.isEmpty())
        return media;
    media.ok = true;
    const auto format = json.value("format").toObject();
    media.formatName = format.value("format_name").toString().toStdString();
    // ffprobe gives durations and rates as JSON strings, hence toString before the conversion.
    media.duration = format.value("duration").toString("-1").toDouble();
    for (const auto& value : json.value("streams").toArray()) {
        const auto s = value.toObject();
        ProbedStream stream;
        stream.type = s.value("codec_type").toString().toStdString();
        stream.codec = s.value("codec_name").toString().toStdString();
        stream.width = s.value("width").toInt();
        stream.height = s.value("height").toInt();
        stream.sampleRate = s.value("sample_rate").toString("0").toInt();
        stream.channels = s.value("channels").toInt();
        stream.duration = s.value("duration").toString("-1").toDouble();
        stream.frameRate = ParseRate(s.value("avg_frame_rate").toString());
        stream.realFrameRate = ParseRate(s.value("r_frame_rate").toString());
        // Any Display Matrix entry in the side data marks the stream as asking players to turn its
        // pictures.
        for (const auto& sideData : s.value("side_data_list").toArray())
            if (sideData.toObject().value("side_data_type").toString() == "Display Matrix")
                stream.displayMatrix = true;
        stream.frames = s.value("nb_read_frames").toString("-1").toLongLong();
        stream.attachedPicture = s.value("disposition").toObject().value("attached_pic").toInt() == 1;
        media.streams.push_back(stream);
    }
    return media;
}

// The mean of each channel over the rows [fromRow, toRow), clamped to the picture, packed as
// 0xRRGGBB; pure red rows give 0xFF0000. No rows gives 0.
uint32_t Picture::RowsColour(int fromRow, int toRow) const {
    uint64_t sum[3] = {0, 0, 0};
    uint64_t pixels = 0;
    for (int y = std::max(fromRow, 0); y < std::min(toRow, height); ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = (static_cast<size_t>(y) * width + x) * 3;
            for (int c = 0; c < 3; ++c)
                sum[c] += rgb[at + c];
            ++pixels;
        }
    }
    if (pixels == 0)
        return 0;
    return static_cast<uint32_t>((sum[0] / pixels) << 16 | (sum[1] / pixels) << 8 | sum[2] / pixels);
}

Picture DecodePicture(const std::filesystem::path& path, double atSeconds) {
    Picture picture;
    const ProbedMedia media = ProbeMedia(path);
    const ProbedStream* video = media.first("video");
    if (!video) {
        ADD_FAILURE() << "no video stream in " << path;
        return picture;
    }
    TempDir dir;
    const auto raw = dir / "picture.rgb";
    // -autorotate 0 takes the picture as stored, whatever the display matrix says, so
    // ExpectUpright sees whether the pixels themselves are upright.
    RunFFmpeg({"-autorotate", "0", "-ss", Num(atSeconds), "-i", path.string(), "-map", "0:v:0", "-frames:v",
               "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw.string()});
    const std::string bytes = ReadFile(raw);
    // The size must match the probed width × height × 3. Otherwise an empty picture with height 0
    // comes back.
    if (bytes.size() != static_cast<size_t>(video->width) * video->height * 3) {
        ADD_FAILURE() << "a picture of " << bytes.size() << " bytes from " << path << ", not " << video->width
                      << "x" << video->height;
        return picture;
    }
    picture.width = video->width;
    picture.height = video->height;
    picture.rgb.assign(bytes.begin(), bytes.end());
    return picture;
}

namespace {

// Each picture of the file's first video stream that comes out of filter: its time and its mean luma, as the
// tool's showinfo filter reports them, every picture at its own time.
struct ShownPicture {
    double time = 0;
    double luma = 0;
};

std::vector<ShownPicture> ShowPictures(const std::filesystem::path& path, const std::string& filter) {
    std::vector<ShownPicture> pictures;
    const CommandResult r =
        RunCommand("ffmpeg", {"-hide_banner", "-nostdin", "-i", path.string(), "-map", "0:v:0", "-vf",
                              filter + "showinfo", "-fps_mode", "passthrough", "-f", "null", "-"});
    if (r.exitCode != 0) {
        ADD_FAILURE() << "ffmpeg failed: " << r.output;
        return pictures;
    }
    // This captures pts_time and the first mean value, which is the luma plane's mean.
    static const QRegularExpression line(R"(Parsed_showinfo.* n: *\d+ .*pts_time:(\S+) .*mean:\[(\d+) )");
    for (const QString& text : QString::fromStdString(r.output).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch())
            pictures.push_back({match.captured(1).toDouble(), match.captured(2).toDouble()});
    }
    return pictures;
}

} // namespace

std::vector<DecodedFrame> DecodeNumberedFrames(const std::filesystem::path& path) {
    std::vector<DecodedFrame> frames;
    for (const ShownPicture& picture : ShowPictures(path, "")) {
        DecodedFrame frame;
        frame.time = picture.time;
        // For example, luma 106 gives (106 - 16) / 3 = 30. A value more than 0.4 from a whole
        // number leaves the frame's number unset.
        const double number = (picture.luma - 16) / 3;
        if (std::fabs(number - std::round(number)) <= 0.4)
            frame.number = static_cast<int>(std::round(number));
        frames.push_back(frame);
    }
    return frames;
}

std::vector<double> DistinctPictureTimes(const std::filesystem::path& path) {
    std::vector<double> times;
    // mpdecimate drops pictures too close to the one before, so a picture held over several frames
    // counts once.
    for (const ShownPicture& picture : ShowPictures(path, "mpdecimate,"))
        times.push_back(picture.time);
    return times;
}

void ExpectSameDistinctPictures(const std::filesystem::path& output, const std::filesystem::path& source,
                                double slotSeconds) {
    const std::vector<double> ours = DistinctPictureTimes(output);
    const std::vector<double> theirs = DistinctPictureTimes(source);
    ASSERT_FALSE(theirs.empty()) << source;
    ASSERT_EQ(ours.size(), theirs.size()) << "distinct pictures in " << output;
    ASSERT_GE(ours.size(), 2u);
    // The first picture is left out: AVI cannot start a stream late, so its muxer moves the first picture to
    // the start, wherever it was meant to be.
    double lowest = ours[1] - theirs[1];
    double highest = lowest;
    for (size_t i = 1; i < ours.size(); ++i) {
        lowest = std::min(lowest, ours[i] - theirs[i]);
        highest = std::max(highest, ours[i] - theirs[i]);
    }
    EXPECT_LE(highest - lowest, slotSeconds + 0.002) << "pictures drift from their places in " << output;
    EXPECT_LT(std::fabs(highest), 0.1) << output;
}

namespace {

bool IsRed(uint32_t rgb) {
    // Red needs the red channel above 180 and blue below 80, and IsBlue the reverse. Green is not
    // looked at.
    return (rgb >> 16 & 0xff) > 180 && (rgb & 0xff) < 80;
}

bool IsBlue(uint32_t rgb) {
    return (rgb & 0xff) > 180 && (rgb >> 16 & 0xff) < 80;
}

} // namespace

void ExpectUpright(const std::filesystem::path& output, int width, int height, double atSeconds) {
    const ProbedMedia media = ProbeMedia(output);
    ASSERT_TRUE(media.ok) << output;
    const ProbedStream* video = media.first("video");
    ASSERT_NE(video, nullptr) << output;
    EXPECT_EQ(video->width, width);
    EXPECT_EQ(video->height, height);
    EXPECT_FALSE(video->displayMatrix) << "the output still asks players to turn its pictures";
    const Picture picture = DecodePicture(output, atSeconds);
    ASSERT_GT(picture.height, 0);
    // Only the top and bottom eighths are sampled, to stay away from the boundary between the
    // colours. For a height of 120, those are rows 0 to 14 and 105 to 119.
    const uint32_t top = picture.RowsColour(0, picture.height / 8);
    const uint32_t bottom = picture.RowsColour(picture.height * 7 / 8, picture.height);
    EXPECT_TRUE(IsRed(top)) << std::hex << "top rows 0x" << top << " at " << atSeconds << " s";
    EXPECT_TRUE(IsBlue(bottom)) << std::hex << "bottom rows 0x" << bottom << " at " << atSeconds << " s";
}

double VariableRateTime(int number) {
    // For example, frame 29 comes at 0.9667 s and frame 45 at 1 + 15/15 = 2.0 s, following
    // MakeVariableRateVideo.
    return number < 30 ? number / 30.0 : 1.0 + (number - 30) / 15.0;
}

void ExpectEveryNumberedFrame(const std::filesystem::path& output, const std::function<double(int)>& timeOf,
                              int count, double slotSeconds) {
    const std::vector<DecodedFrame> frames = DecodeNumberedFrames(output);
    std::set<int> seen;
    for (const DecodedFrame& frame : frames) {
        ASSERT_GE(frame.number, 0) << "a picture that is no source frame at " << frame.time << " s";
        // A picture repeated to fill a constant rate is judged where it first appears.
        if (seen.insert(frame.number).second) {
            // The allowed error is half a slot plus 2 ms. Every number from 0 to count - 1 must
            // appear somewhere in the output.
            EXPECT_NEAR(frame.time, timeOf(frame.number), slotSeconds / 2 + 0.002)
                << "frame " << frame.number;
        }
    }
    for (int n = 0; n < count; ++n)
        EXPECT_TRUE(seen.count(n)) << "source frame " << n << " is missing";
}

std::vector<int16_t> DecodeAudio(const std::filesystem::path& path, int sampleRate, int channels,
                                 bool onTimeline) {
    TempDir dir;
    const auto raw = dir / "decoded.raw";
    std::vector<std::string> args = {"-i", path.string(), "-map", "0:a:0"};
    // aresample with async=1 fills or trims the sound to its time stamps, so gaps become silence
    // at their places on the timeline.
    if (onTimeline)
        args.insert(args.end(), {"-af", "aresample=async=1"});
    args.insert(args.end(), {"-f", "s16le", "-ac", std::to_string(channels), "-ar",
                             std::to_string(sampleRate), raw.string()});
    RunFFmpeg(args);
    const std::string bytes = ReadFile(raw);
    // The raw file is 16-bit little-endian. An odd trailing byte is dropped.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
    std::vector<int16_t> out;
    out.reserve(interleaved.size() / channels);
    // Takes every channels-th sample, starting at the given channel.
    for (size_t i = channel; i < interleaved.size(); i += channels)
        out.push_back(interleaved[i]);
    return out;
}

double ToneAmplitude(const std::vector<int16_t>& samples, int sampleRate, double frequencyHz, size_t start,
                     size_t length) {
    // The range is clipped to the samples, and an empty range gives 0.
    if (start >= samples.size())
        return 0;
    length = std::min(length, samples.size() - start);
    if (length == 0)
        return 0;
    // This is a Goertzel filter at frequencyHz. The result is scaled to roughly the tone's peak
    // amplitude in sample units, so a 440 Hz sine of amplitude 16384 measures about 16384.
    const double w = 2 * M_PI * frequencyHz / sampleRate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < length; ++i) {
        const double s0 = samples[start + i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(length);
}

double ToneOnset(const std::vector<int16_t>& samples, int sampleRate, double frequencyHz, double level,
                 double fromSeconds) {
    // At 44100 Hz, each window is 20 ms (882 samples) and moves by 5 ms (220 samples). The first
    // window reaching half the level gives the onset, and -1 means none did.
    const size_t window = static_cast<size_t>(sampleRate) / 50;
    const size_t step = static_cast<size_t>(sampleRate) / 200;
    for (size_t start = static_cast<size_t>(fromSeconds * sampleRate); start + window <= samples.size();
         start += step)
        if (ToneAmplitude(samples, sampleRate, frequencyHz, start, window) >= level / 2)
            return static_cast<double>(start) / sampleRate;
    return -1;
}

} // namespace testsupport
