// The race detector, with the tests' suppressions and report filter in place, still reports every race
// between two of our threads, also where the memory is reached through Qt or FFmpeg or read by one of an
// FFmpeg codec's threads, and stays quiet about a hand-over of ours that it can follow. Each case runs in a
// program of its own (RaceCase.cpp).

#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

namespace {

struct RaceCase {
    const char* name;
    bool reported;
};

class RaceReports : public ::testing::TestWithParam<RaceCase> {};

TEST_P(RaceReports, AreMadeForRacesOfOursAndNotForOurHandOvers) {
    const RaceCase& c = GetParam();
    const auto result = testsupport::RunCommand(TUNELAY_RACE_CASE, {c.name}, 120000);
    const std::string& output = result.output;
    ASSERT_NE(output.find(std::string("case ") + c.name + " ran to its end"), std::string::npos) << output;
    const bool reported = output.find("WARNING: ThreadSanitizer:") != std::string::npos;
    EXPECT_EQ(reported, c.reported) << output;
    // The runtime ends a program that printed a report with its own exit code.
    EXPECT_EQ(result.exitCode != 0, c.reported) << output;
    if (reported)
        std::printf("%s\n", output.substr(0, 1500).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RaceReports,
    ::testing::Values(RaceCase{"frame-unref-while-read", true}, RaceCase{"parameters-copy", true},
                      RaceCase{"bytearray-append", true}, RaceCase{"allocated-block", true},
                      RaceCase{"posted-call-race", true}, RaceCase{"posted-call-handover", false},
                      RaceCase{"audio-fifo", true}, RaceCase{"image-copy-while-unref", true},
                      RaceCase{"frame-thread-encoder-input", true}, RaceCase{"bytearray-fill-insert", true},
                      RaceCase{"string-insert-arg", true}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
