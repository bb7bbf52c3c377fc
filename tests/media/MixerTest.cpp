#include "media/Mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// A scripted input: a list of decoded "frames" of 16-bit samples, read with TFFDecoder's ReadAudio rules.
struct Script {
    std::vector<std::vector<int16_t>> frames;
    bool opens = true;
    int openCount = 0;
    std::string failure = ""; // after the last frame: the sound fails for this reason instead of ending
};

class ScriptedSource : public TMixSource {
public:
    explicit ScriptedSource(std::map<std::string, Script>& scripts) : m_scripts(scripts) {}
    bool OpenFile(const std::string& fileName) override {
        m_name.clear();
        m_held.clear();
        auto it = m_scripts.find(fileName);
        if (it == m_scripts.end() || !it->second.opens)
            return false;
        ++it->second.openCount;
        m_name = fileName;
        m_next = 0;
        return true;
    }
    int ReadAudio(uint8_t* buffer, int count) override {
        if (m_name.empty())
            return -1;
        if (m_held.empty()) {
            const auto& frames = m_scripts.at(m_name).frames;
            if (m_next >= frames.size())
                return -1;
            const auto& frame = frames[m_next++];
            m_held.resize(frame.size() * 2);
            std::memcpy(m_held.data(), frame.data(), m_held.size());
        }
        const int n = std::min<int>(count, static_cast<int>(m_held.size()));
        if (buffer) {
            std::memcpy(buffer, m_held.data(), static_cast<size_t>(n));
            m_held.erase(m_held.begin(), m_held.begin() + n);
        }
        return n;
    }
    std::string CurrentFileName() const override { return m_name; }
    std::string LastErrorText() const override {
        if (m_name.empty() || m_next < m_scripts.at(m_name).frames.size() || !m_held.empty())
            return "";
        return m_scripts.at(m_name).failure;
    }

private:
    std::map<std::string, Script>& m_scripts;
    std::string m_name;
    size_t m_next = 0;
    std::vector<uint8_t> m_held;
};

// Frames of the given sizes in bytes whose samples count up from first.
std::vector<std::vector<int16_t>> Ramp(const std::vector<int>& frameBytes, int16_t first = 0) {
    std::vector<std::vector<int16_t>> frames;
    int16_t value = first;
    for (int bytes : frameBytes) {
        std::vector<int16_t> frame(static_cast<size_t>(bytes / 2));
        for (auto& s : frame)
            s = value++;
        frames.push_back(frame);
    }
    return frames;
}

std::vector<std::vector<int16_t>> Constant(const std::vector<int>& frameBytes, int16_t value) {
    std::vector<std::vector<int16_t>> frames;
    for (int bytes : frameBytes)
        frames.emplace_back(static_cast<size_t>(bytes / 2), value);
    return frames;
}

struct MixerFixture {
    std::map<std::string, Script> scripts;
    TAudioMixer mixer{[this] { return std::make_unique<ScriptedSource>(scripts); }};
    TWaveInputAdapter adapter;

    MixerFixture(Script media, Script music, int fg = 128, int bg = 128) {
        scripts["media"] = std::move(media);
        scripts["music"] = std::move(music);
        mixer.MixFiles = {"media", "music"};
        mixer.MixFgVolume = fg;
        mixer.MixBgVolume = bg;
    }

    // One read; the packet's samples, or nothing with result set at the end of the stream.
    std::vector<int16_t> Read(int32_t& result, int requested = 4096) {
        std::vector<uint8_t> buffer(static_cast<size_t>(requested), 0xAB);
        TInputWaveInfo info;
        info.RequestedBytes = requested;
        result = mixer.MixAudioRead(adapter, buffer.data(), &info);
        if (result <= 0)
            return {};
        std::vector<int16_t> samples(static_cast<size_t>(result / 2));
        std::memcpy(samples.data(), buffer.data(), static_cast<size_t>(result));
        return samples;
    }

    // Reads until the end; the packet sizes and every sample delivered.
    std::vector<int16_t> ReadAll(std::vector<int32_t>& sizes, int requested = 4096) {
        std::vector<int16_t> all;
        for (int guard = 0; guard < 10000; ++guard) {
            int32_t result = 0;
            auto packet = Read(result, requested);
            if (result <= 0) {
                EXPECT_EQ(result, kWaveInputEof);
                return all;
            }
            sizes.push_back(result);
            all.insert(all.end(), packet.begin(), packet.end());
        }
        ADD_FAILURE() << "the mixed stream never ended";
        return all;
    }
};

TEST(Mixer, PacketIsTheSmallerReadyAmountAndTheRestIsKept) {
    // Input 0 decodes 4096-byte frames, input 1 1152-byte frames: each packet is limited by what the input
    // with fewer bytes has at hand, and the other input's remaining bytes start the next packet.
    MixerFixture f({Ramp({4096, 4096})}, {Constant({1152, 1152, 1152, 1152, 1152, 1152, 1152, 1152}, 1000)});
    ASSERT_TRUE(f.mixer.InitDecoders());
    std::vector<int32_t> sizes;
    const auto all = f.ReadAll(sizes);
    ASSERT_GE(sizes.size(), 2u);
    EXPECT_EQ(sizes[0], 1152);
    EXPECT_EQ(sizes[1], 1152);
    // Nothing dropped or repeated: the ramp of input 0 comes through whole, each sample plus input 1's.
    ASSERT_EQ(all.size(), 4096u);
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], static_cast<int16_t>(k + 1000)) << "sample " << k;
}

TEST(Mixer, PacketNeverExceedsRequestedBytes) {
    MixerFixture f({Ramp({8192})}, {Constant({8192}, 0)});
    ASSERT_TRUE(f.mixer.InitDecoders());
    std::vector<int32_t> sizes;
    const auto all = f.ReadAll(sizes, 1024);
    EXPECT_EQ(sizes, std::vector<int32_t>(8, 1024));
    ASSERT_EQ(all.size(), 4096u);
    EXPECT_EQ(all.back(), 4095);
}

TEST(Mixer, TheMediasSoundDecidesTheLengthAndTheMusicFillsIt) {
    // Whatever the files' headers claimed, the mix lasts exactly as long as the media's sound decodes: a
    // longer music is cut there, a shorter one starts again from its beginning as often as needed.
    struct Case {
        const char* name;
        std::vector<int> media, music;
        size_t samples;
        int musicOpens;
    } cases[] = {
        {"music longer", {4096, 4096}, {4096, 4096, 4096}, 4096, 1},
        {"music shorter", {4096, 4096, 4096}, {4096}, 6144, 3},
        {"equal", {4096, 4096}, {4096, 4096}, 4096, 1},
        {"music of one small frame", {4096, 4096}, {64}, 4096, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixerFixture f({Ramp(c.media)}, {Constant(c.music, 1)});
        ASSERT_TRUE(f.mixer.InitDecoders());
        std::vector<int32_t> sizes;
        const auto all = f.ReadAll(sizes);
        ASSERT_EQ(all.size(), c.samples);
        // The media's ramp comes through whole and once, the music under every sample of it.
        for (size_t k = 0; k < all.size(); ++k)
            ASSERT_EQ(all[k], static_cast<int16_t>(k + 1)) << "sample " << k;
        EXPECT_EQ(f.scripts["music"].openCount, c.musicOpens);
        EXPECT_EQ(f.scripts["media"].openCount, 1) << "the media's sound never starts again";
        EXPECT_EQ(f.mixer.MixFailure, "") << "every input ended normally";
        // Once over, the stream stays over.
        int32_t result = 0;
        f.Read(result);
        EXPECT_EQ(result, kWaveInputEof);
        f.Read(result);
        EXPECT_EQ(result, kWaveInputEof);
    }
}

TEST(Mixer, AShorterMusicRepeatsFromItsBeginningUntilTheMediaEnds) {
    // Media 10 frames of 1024 bytes (5120 samples), music 2 frames (1024 samples) counting 0..1023: the music
    // plays five times over, each time from its beginning, and the stream ends with the media.
    MixerFixture f({Constant(std::vector<int>(10, 1024), 0)}, {Ramp({1024, 1024})});
    ASSERT_TRUE(f.mixer.InitDecoders());
    std::vector<int32_t> sizes;
    const auto all = f.ReadAll(sizes);
    ASSERT_EQ(all.size(), 5120u);
    for (size_t k = 0; k < all.size(); ++k)
        ASSERT_EQ(all[k], static_cast<int16_t>(k % 1024)) << "sample " << k;
    EXPECT_EQ(f.scripts["music"].openCount, 5);
    EXPECT_EQ(f.scripts["media"].openCount, 1);
    EXPECT_TRUE(f.mixer.MixEnded[0]);
    EXPECT_TRUE(f.mixer.MixEnded[1]);
    int32_t result = 0;
    f.Read(result);
    EXPECT_EQ(result, kWaveInputEof);
}

TEST(Mixer, AMediaSoundThatEndsBeforeTheMusicEndsTheMixThere) {
    // The media's own sound is never repeated, also when it ends before the music ever ran dry.
    MixerFixture f({Ramp({1024})}, {Constant({1024, 1024, 1024}, 0)});
    ASSERT_TRUE(f.mixer.InitDecoders());
    std::vector<int32_t> sizes;
    const auto all = f.ReadAll(sizes);
    ASSERT_EQ(all.size(), 512u);
    EXPECT_EQ(all.back(), 511);
    EXPECT_EQ(f.scripts["media"].openCount, 1);
    EXPECT_EQ(f.scripts["music"].openCount, 1);
    EXPECT_FALSE(f.mixer.MixEnded[1]);
}

TEST(Mixer, AnInputWithoutSoundEndsTheStreamAtOnce) {
    struct Case {
        const char* name;
        Script media, music;
    } cases[] = {
        {"media without sound", Script{}, Script{Ramp({4096, 4096})}},
        // The music gives nothing even from its beginning: there is nothing to fill the media with.
        {"music without sound", Script{Ramp({4096, 4096})}, Script{}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        MixerFixture f(c.media, c.music);
        ASSERT_TRUE(f.mixer.InitDecoders());
        int32_t result = 0;
        f.Read(result);
        EXPECT_EQ(result, kWaveInputEof);
        f.Read(result);
        EXPECT_EQ(result, kWaveInputEof);
    }
}

TEST(Mixer, AnInputThatFailsRatherThanEndsIsNamedWithItsReason) {
    struct Case {
        const char* name;
        Script media, music;
        size_t samples;
        std::string failure;
    } cases[] = {
        {"media fails", Script{Ramp({1024, 1024}), true, 0, "Invalid data"}, Script{Constant({4096}, 0)},
         1024, "media: Invalid data"},
        // The music goes on from its beginning each time, under the whole media; the failure is kept.
        {"music fails", Script{Ramp({4096, 4096})}, Script{Constant({1024}, 0), true, 0, "Read error"}, 4096,
         "music: Read error"},
        {"music never gives anything", Script{Ramp({4096})}, Script{{}, true, 0, "could not be decoded"}, 0,
         "music: could not be decoded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerFixture f(c.media, c.music);
        ASSERT_TRUE(f.mixer.InitDecoders());
        std::vector<int32_t> sizes;
        EXPECT_EQ(f.ReadAll(sizes).size(), c.samples);
        EXPECT_EQ(f.mixer.MixFailure, c.failure);
    }
}

TEST(Mixer, VolumesScaleEachInputByTheMixingRule) {
    struct Case {
        int16_t media, music;
        int fg, bg;
        int16_t expected;
    } cases[] = {
        {1000, 2000, 128, 0, 1000},      // background 0 leaves the music out
        {1000, 2000, 0, 128, 2000},      // foreground 0 leaves the media out
        {1000, 2000, 128, 128, 3000},    // both unchanged: the sum
        {30000, 30000, 128, 128, 32767}, // saturated
        {-30000, -30000, 128, 128, -32768},
        {-1, 0, 64, 128, 0},   // scaling truncates toward zero
        {-3, 0, 100, 128, -2}, // -300 / 128 = -2
        {1000, 2000, 128, 20, 1312},
        {1000, 0, 256, 128, 0}, // only the low eight bits count: 256 acts as 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.media << "@" << c.fg << " + " << c.music << "@" << c.bg);
        MixerFixture f({Constant({64}, c.media)}, {Constant({64}, c.music)}, c.fg, c.bg);
        ASSERT_TRUE(f.mixer.InitDecoders());
        int32_t result = 0;
        const auto packet = f.Read(result);
        ASSERT_EQ(result, 64);
        for (int16_t s : packet)
            ASSERT_EQ(s, c.expected);
    }
}

TEST(Mixer, InitDecodersFailsWhenEitherInputDoesNotOpenAndFreesWhatItMade) {
    for (const char* failing : {"media", "music"}) {
        SCOPED_TRACE(failing);
        MixerFixture f({Ramp({64})}, {Ramp({64})});
        f.scripts[failing].opens = false;
        EXPECT_FALSE(f.mixer.InitDecoders());
        EXPECT_TRUE(f.mixer.MixDecoders.empty());
        EXPECT_TRUE(f.mixer.MixReady.empty());
        int32_t result = 0;
        f.Read(result);
        EXPECT_EQ(result, kWaveInputEof) << "a mixer without inputs delivers nothing";
        f.mixer.FreeDecoders();
        f.mixer.FreeDecoders();
    }
}

TEST(Mixer, ScratchGrowsButNeverShrinks) {
    TAudioMixer mixer;
    EXPECT_EQ(mixer.MixScratchCapacity, 0);
    mixer.EnsureScratch(1152);
    const uint8_t* first = mixer.MixScratch.get();
    EXPECT_EQ(mixer.MixScratchCapacity, 1152);
    mixer.EnsureScratch(512);
    EXPECT_EQ(mixer.MixScratch.get(), first);
    EXPECT_EQ(mixer.MixScratchCapacity, 1152);
    mixer.EnsureScratch(4096);
    EXPECT_EQ(mixer.MixScratchCapacity, 4096);
    mixer.ReleaseScratch();
    EXPECT_EQ(mixer.MixScratch, nullptr);
    EXPECT_EQ(mixer.MixScratchCapacity, 0);
}

} // namespace
