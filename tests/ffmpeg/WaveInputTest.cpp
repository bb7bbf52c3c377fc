/*
 * Checks MixAudio16, which adds a volume-scaled copy of 16-bit little-endian samples onto a
 * destination, and the registry FindWaveInput searches for live TWaveInputAdapter objects by
 * decimal name. Bytes and SampleAt pack and unpack samples low byte first, so buffers are alike on
 * any host. The registry tests cover distinct names, exact lookup, removal on destruction and
 * adapters made and dropped on several threads at once.
 */
#include "platform/ffmpeg/WaveInput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// Going through uint16_t keeps the two's-complement bits, so -1 becomes FF FF.
std::vector<uint8_t> Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
    }
    return bytes;
}

int16_t SampleAt(const uint8_t* p) {
    return static_cast<int16_t>(p[0] | (p[1] << 8));
}

} // namespace

// The rule the cases trace: source times volume over 128, truncated toward zero, cut to its low 16
// bits, then added with saturation. 32767 at 255 is 8355585 / 128 = 65278, which as 16 bits is
// -258.
TEST(MixAudio16, AddsScaledSamplesByTheMixingRule) {
    struct Case {
        int16_t source;
        int16_t destination;
        uint8_t volume;
        int16_t expected;
    };
    const Case cases[] = {
        {1000, 0, 128, 1000},          // 128 passes the sample unchanged
        {-1, 0, 64, 0},                // -0.5 truncates toward zero
        {-3, 0, 100, -2},              // -2.34 truncates toward zero
        {32767, 0, 255, -258},         // 65278 keeps only its low 16 bits
        {-32768, 0, 255, 256},         // -65280 likewise
        {1234, 777, 0, 777},           // volume 0 leaves the destination alone
        {30000, 30000, 128, 32767},    // saturates upward
        {-30000, -30000, 128, -32768}, // and downward
        {100, -50, 64, 0},             // adds to what is there
        {30000, 0, 200, -18661},       // 46875 wraps before it is added
        {20000, 20000, 200, 32767},    // 31250 fits, the sum saturates
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.source) + "@" + std::to_string(c.volume) + " onto " +
                     std::to_string(c.destination));
        const std::vector<uint8_t> source = Bytes({c.source});
        std::vector<uint8_t> destination = Bytes({c.destination});
        MixAudio16(source.data(), destination.data(), 2, c.volume);
        EXPECT_EQ(SampleAt(destination.data()), c.expected);
    }
}

// The one-byte offsets start both buffers at an odd address, so the mixer must not need aligned
// samples.
TEST(MixAudio16, MixesWholeSamplesOfUnalignedBuffersAndLeavesAnOddByte) {
    const std::vector<int16_t> samples = {100, -200, 300, -400, 500};
    std::vector<uint8_t> source(1 + samples.size() * 2);
    const std::vector<uint8_t> packed = Bytes(samples);
    std::memcpy(source.data() + 1, packed.data(), packed.size());
    std::vector<uint8_t> destination(1 + packed.size() + 1, 0);
    // A guard byte past the region shows nothing is written beyond it.
    destination.back() = 0x77;
    // Nine bytes: four whole samples; the fifth sample's first byte is left alone.
    MixAudio16(source.data() + 1, destination.data() + 1, 9, 128);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(SampleAt(destination.data() + 1 + 2 * i), samples[i]) << i;
    EXPECT_EQ(destination[1 + 8], 0);
    EXPECT_EQ(destination.back(), 0x77);
    // Zero and negative lengths must leave the destination as it is.
    MixAudio16(source.data() + 1, destination.data() + 1, 0, 128);
    MixAudio16(source.data() + 1, destination.data() + 1, -4, 128);
    EXPECT_EQ(SampleAt(destination.data() + 1), 100);
}

TEST(WaveInput, LiveAdaptersAreFoundByTheirDecimalNameOnly) {
    RegisterWaveInput();
    RegisterWaveInput(); // harmless again
    auto first = std::make_unique<TWaveInputAdapter>();
    auto second = std::make_unique<TWaveInputAdapter>();
    const std::string name = first->InputName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_NE(second->InputName(), name);
    EXPECT_EQ(FindWaveInput(name), first.get());
    EXPECT_EQ(FindWaveInput(second->InputName()), second.get());

    // The adapter's address is not its name.
    EXPECT_EQ(FindWaveInput(std::to_string(reinterpret_cast<uintptr_t>(first.get()))), nullptr);
    // Only the exact canonical decimal matches: signs, spaces, a leading zero, hex, trailing text,
    // 0, numbers past 64 bits (18446744073709551616 is one over the unsigned maximum) and embedded
    // NUL bytes all find nothing.
    for (const std::string& bad :
         {std::string(), std::string("abc"), "-" + name, "+" + name, " " + name, name + " ", "0" + name,
          "0x" + name, name + "a", std::string("0"), std::string("99999999999999999999999"),
          std::string("18446744073709551616"), std::string("1\0", 3)}) {
        EXPECT_EQ(FindWaveInput(bad), nullptr) << "\"" << bad << "\"";
    }

    first.reset();
    EXPECT_EQ(FindWaveInput(name), nullptr); // gone with its adapter
    EXPECT_EQ(FindWaveInput(second->InputName()), second.get());
    TWaveInputAdapter third;
    EXPECT_NE(third.InputName(), name); // names are never reused
}

// Four threads each make and destroy 2000 adapters, so registration and removal interleave; each
// lookup must find its own adapter. The flag is atomic because any thread may set it.
TEST(WaveInput, TheRegistryStaysConsistentAcrossThreads) {
    std::atomic<bool> wrong{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 2000; ++i) {
                TWaveInputAdapter adapter;
                if (FindWaveInput(adapter.InputName()) != &adapter)
                    wrong = true;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(wrong);
}
