#include "tests/harness/MediaFixtures.h"

#include "tests/harness/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace testsupport {

namespace {

std::string Num(double v) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    return buffer;
}

double ParseRate(const QString& rate) {
    const auto parts = rate.split('/');
    if (parts.size() != 2 || parts[1].toDouble() == 0)
        return 0;
    return parts[0].toDouble() / parts[1].toDouble();
}

} // namespace

void RunFFmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    const CommandResult r = RunCommand("ffmpeg", all);
    ASSERT_EQ(r.exitCode, 0) << "ffmpeg failed: " << r.output;
}

void MakeTone(const std::filesystem::path& path, double frequencyHz, double seconds, int sampleRate,
              int channels, double amplitude) {
    const std::string expr = Num(amplitude) + "*sin(2*PI*" + Num(frequencyHz) + "*t)";
    std::string exprs = expr;
    for (int c = 1; c < channels; ++c)
        exprs += "|" + expr;
    RunFFmpeg({"-f", "lavfi", "-i",
               "aevalsrc=" + exprs + ":s=" + std::to_string(sampleRate) + ":d=" + Num(seconds),
               path.string()});
}

void MakeToneClaimingRate(const std::filesystem::path& path, uint32_t sampleRate) {
    MakeTone(path, 440, 0.2, 44100, 1);
    if (::testing::Test::HasFatalFailure())
        return;
    std::string bytes = ReadFile(path);
    ASSERT_GE(bytes.size(), 44u);
    ASSERT_EQ(bytes.substr(12, 4), "fmt ") << "the tool wrote another chunk first";
    // Mono 16-bit: the byte rate is twice the sample rate. Both fields are little-endian.
    const uint32_t fields[2] = {sampleRate, sampleRate * 2};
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
    if (toneHz > 0) {
        const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
        args.insert(args.end(),
                    {"-f", "lavfi", "-i", "aevalsrc=" + expr + "|" + expr + ":s=44100:d=" + Num(seconds)});
    }
    const std::string ext = path.extension().string();
    if (ext == ".mp4" || ext == ".avi" || ext == ".mkv")
        args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5"});
    if (toneHz > 0 && (ext == ".mp4" || ext == ".avi" || ext == ".flv"))
        args.insert(args.end(), {"-c:a", "libmp3lame", "-q:a", "4"});
    args.push_back(path.string());
    RunFFmpeg(args);
}

void MakeLateSoundVideo(const std::filesystem::path& path, double seconds, double soundStart, double toneHz) {
    const std::string expr = "0.5*sin(2*PI*" + Num(toneHz) + "*t)";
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

void DamageBytes(const std::filesystem::path& path, const std::vector<std::pair<int64_t, int64_t>>& ranges) {
    std::string bytes = ReadFile(path);
    uint32_t state = 12345;
    for (const auto& [offset, length] : ranges) {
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
    DamageBytes(path, {{size / 2, static_cast<int64_t>(count)}});
}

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

std::string ToolDecodeErrors(const std::filesystem::path& path) {
    const CommandResult r = RunCommand(
        "ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    return r.output;
}

void MakeFourStreams(const std::filesystem::path& path, const std::vector<std::string>& codecs) {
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
        stream.frames = s.value("nb_read_frames").toString("-1").toLongLong();
        stream.attachedPicture = s.value("disposition").toObject().value("attached_pic").toInt() == 1;
        media.streams.push_back(stream);
    }
    return media;
}

std::vector<int16_t> DecodeAudio(const std::filesystem::path& path, int sampleRate, int channels) {
    TempDir dir;
    const auto raw = dir / "decoded.raw";
    RunFFmpeg({"-i", path.string(), "-map", "0:a:0", "-f", "s16le", "-ac", std::to_string(channels), "-ar",
               std::to_string(sampleRate), raw.string()});
    const std::string bytes = ReadFile(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

std::vector<int16_t> Channel(const std::vector<int16_t>& interleaved, int channels, int channel) {
    std::vector<int16_t> out;
    out.reserve(interleaved.size() / channels);
    for (size_t i = channel; i < interleaved.size(); i += channels)
        out.push_back(interleaved[i]);
    return out;
}

double ToneAmplitude(const std::vector<int16_t>& samples, int sampleRate, double frequencyHz, size_t start,
                     size_t length) {
    if (start >= samples.size())
        return 0;
    length = std::min(length, samples.size() - start);
    if (length == 0)
        return 0;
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

} // namespace testsupport
