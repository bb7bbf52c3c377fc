#pragma once

// Shared pieces of the media operation tests: fixtures made on first use in one temporary folder, an encoder
// with the libraries loaded, and checks on messages, files and decoded sound.

#include "media/Files.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/FFmpegApi.h"
#include "tests/harness/MediaFixtures.h"
#include "tests/harness/OutputFaults.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <unistd.h>

namespace opfixtures {

namespace fs = std::filesystem;

inline constexpr double kAmplitude = 0.5; // of every generated tone
inline constexpr double kFullScale = 32767.0 * kAmplitude;

// Generated media, each made once per test process when first asked for.
class Media {
public:
    // A 440 Hz (media) or 1000 Hz (music) tone.
    std::string Tone(double hz, double seconds, const std::string& ext = ".mp3", int rate = 44100,
                     int channels = 2) {
        const std::string name = "tone_" + Key(hz) + "_" + Key(seconds) + "_" + std::to_string(rate) + "_" +
                                 std::to_string(channels) + ext;
        return Make(name, [&](const fs::path& p) {
            testsupport::MakeTone(p, hz, seconds, rate, channels, kAmplitude);
        });
    }
    // A 160x120 25 fps test pattern; with toneHz > 0 it carries that tone.
    std::string Video(double seconds, double toneHz = 0, const std::string& ext = ".mp4") {
        const std::string name = "video_" + Key(seconds) + "_" + Key(toneHz) + ext;
        return Make(name,
                    [&](const fs::path& p) { testsupport::MakeVideo(p, seconds, 160, 120, 25, toneHz); });
    }
    // A phone's portrait video, width x height as seen, stored turned with a display matrix (see
    // testsupport::MakeTurnedVideo); rotate 0 stores the scene upright without one.
    std::string TurnedVideo(int rotate, int width, int height, double seconds, double toneHz = 0) {
        const std::string name = "turned_" + std::to_string(rotate) + "_" + std::to_string(width) + "x" +
                                 std::to_string(height) + "_" + Key(seconds) + "_" + Key(toneHz) + ".mp4";
        return Make(name, [&](const fs::path& p) {
            testsupport::MakeTurnedVideo(p, rotate, width, height, seconds, toneHz);
        });
    }
    // Numbered frames at one rate, and a phone's clip whose rate changes (see testsupport).
    std::string NumberedFrames(int first, int count, int fps) {
        const std::string name = "numbered_" + std::to_string(first) + "_" + std::to_string(count) + "_" +
                                 std::to_string(fps) + ".mp4";
        return Make(name, [&](const fs::path& p) { testsupport::MakeNumberedFrames(p, first, count, fps); });
    }
    std::string VariableRateVideo() {
        return Make("variable_rate.mp4", [](const fs::path& p) { testsupport::MakeVariableRateVideo(p); });
    }
    // A clip of distinct pictures whose rate changes, with a tone: by default 8 s at 30 fps then 15 fps, 180
    // pictures; in .mkv or .webm its header claims the average rate (see testsupport::MakeVariableRateClip).
    std::string VariableRateClip(const std::string& ext, int firstFps = 30, int firstSeconds = 4,
                                 int thenFps = 15, int thenSeconds = 4) {
        const std::string name = "variable_rate_clip_" + std::to_string(firstFps) + "_" +
                                 std::to_string(firstSeconds) + "_" + std::to_string(thenFps) + "_" +
                                 std::to_string(thenSeconds) + ext;
        return Make(name, [&](const fs::path& p) {
            testsupport::MakeVariableRateClip(p, firstFps, firstSeconds, thenFps, thenSeconds);
        });
    }
    // The first bytes of an MP3 tone of seconds: a download broken off, whose header still claims it all.
    std::string CutShortMp3(double hz, double seconds, size_t bytes) {
        const std::string name =
            "cut_short_" + Key(hz) + "_" + Key(seconds) + "_" + std::to_string(bytes) + ".mp3";
        return Make(name, [&](const fs::path& p) {
            const std::string whole = Tone(hz, seconds);
            testsupport::WriteFile(p, testsupport::ReadFile(whole).substr(0, bytes));
        });
    }
    // A 160x120 25 fps test pattern of seconds whose tone starts at soundStart (-itsoffset).
    std::string LateSoundVideo(double seconds, double soundStart, double toneHz,
                               const std::string& ext = ".mp4") {
        const std::string name = "late_" + Key(seconds) + "_" + Key(soundStart) + "_" + Key(toneHz) + ext;
        return Make(name, [&](const fs::path& p) {
            testsupport::MakeLateSoundVideo(p, seconds, soundStart, toneHz);
        });
    }
    // A copy of file under another name in the test folder.
    std::string Copy(const std::string& file, const std::string& name) {
        const fs::path target = m_dir / name;
        fs::copy_file(file, target, fs::copy_options::overwrite_existing);
        return target.string();
    }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }

private:
    static std::string Key(double v) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
    std::string Make(const std::string& name, const std::function<void(const fs::path&)>& make) {
        const fs::path p = m_dir / name;
        if (!fs::exists(p))
            make(p);
        return p.string();
    }
    testsupport::TempDir m_dir;
};

// An encoder on loaded libraries.
class EncoderTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::RequireFFmpeg(); }
    TFFEncoder encoder;
    Media media;
};

// The message of the Exception fn throws; "" when it throws none (a test failure then).
inline std::string MessageOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not an Exception: " << e.what();
        return e.what();
    }
    ADD_FAILURE() << "no exception";
    return "";
}

// The mean amplitude of a tone in [from, to) seconds of the left channel of decoded 44.1 kHz stereo sound.
inline double ToneAt(const std::vector<int16_t>& stereo, double hz, double from, double to) {
    const auto left = testsupport::Channel(stereo, 2, 0);
    const size_t start = static_cast<size_t>(from * 44100);
    const size_t length = static_cast<size_t>((to - from) * 44100);
    if (start + length > left.size())
        return -1;
    return testsupport::ToneAmplitude(left, 44100, hz, start, length);
}

// The share of 50 ms stretches of [from, to) seconds in which a tone of hz sounds at least at half the level
// given: a repeated music sounds almost everywhere, except where a repetition begins in a stretch.
inline double ShareWithTone(const std::vector<int16_t>& stereo, double hz, double level, double from,
                            double to) {
    int stretches = 0;
    int sounding = 0;
    for (double at = from; at + 0.05 <= to + 1e-9; at += 0.05) {
        ++stretches;
        sounding += ToneAt(stereo, hz, at, at + 0.05) >= level / 2;
    }
    return stretches > 0 ? static_cast<double>(sounding) / stretches : 0;
}

// Files in this process's temporary folder whose names begin with prefix.
inline std::vector<std::string> TemporaryFiles(const std::string& prefix = "qvsoft_temp_") {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(GetProcessTempFolder(false), ec))
        if (entry.path().filename().string().rfind(prefix, 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

using testsupport::FailingOutputOpen;
using testsupport::FailingOutputWrite;

} // namespace opfixtures
