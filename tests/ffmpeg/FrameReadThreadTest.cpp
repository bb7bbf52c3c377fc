// Reading ahead on a thread of its own: order, the bound on what is read ahead, failures and stops, and going
// away while the reader waits for room or the consumer waits for a frame.

#include "platform/ffmpeg/FrameReadThread.h"
#include "platform/core/Exception.h"
#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace {

// A source of numbered frames that counts its reads; it fails (or sees a stop) at a chosen frame, and can
// wait in a read until it is told a stop has come, as a read blocked in the demuxer would.
struct ScriptedSource : encoder::FrameSource {
    struct Shared {
        std::atomic<int> reads{0};
        std::atomic<bool> stop{false};
        std::atomic<bool> destroyed{false};
    };
    Shared& shared;
    int frames = -1; // -1: endless
    int failAt = -1; // this read throws failure
    bool waitForStop = false;
    std::function<void()> failure = [] { throw Exception("read error"); };

    explicit ScriptedSource(Shared& s) : shared(s) {}
    ~ScriptedSource() override { shared.destroyed = true; }

    bool Read(encoder::SourceFrame& out) override {
        const int index = shared.reads++;
        if (waitForStop) {
            while (!shared.stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            throw encoder::StopRequested{};
        }
        if (index == failAt)
            failure();
        if (frames >= 0 && index >= frames)
            return false;
        out.frame.reset(ff().av_frame_alloc());
        out.frame->pts = index;
        out.stream = 0;
        out.timeUs = index * 40000;
        return true;
    }
};

class FrameReadThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testsupport::RequireFFmpeg(); }

    ScriptedSource::Shared shared;

    std::unique_ptr<ScriptedSource> Source(int frames) {
        auto source = std::make_unique<ScriptedSource>(shared);
        source->frames = frames;
        return source;
    }
};

} // namespace

TEST_F(FrameReadThreadTest, DeliversEveryFrameInOrderThenTheEnd) {
    encoder::FrameReadThread reader(Source(100), 2, "test-read");
    encoder::SourceFrame frame;
    for (int64_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(reader.Read(frame));
        EXPECT_EQ(frame.frame->pts, i);
        EXPECT_EQ(frame.timeUs, i * 40000);
    }
    EXPECT_FALSE(reader.Read(frame));
    EXPECT_FALSE(reader.Read(frame)); // the end stays the end
}

TEST_F(FrameReadThreadTest, ReadsNoMoreThanTheQueueHoldsAhead) {
    encoder::FrameReadThread reader(Source(1000), 3, "test-read");
    // Three frames queued and a fourth read, waiting for room.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return shared.reads >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shared.reads.load(), 4);
    encoder::SourceFrame frame;
    ASSERT_TRUE(reader.Read(frame));
    EXPECT_EQ(frame.frame->pts, 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return shared.reads >= 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(shared.reads.load(), 5);
}

TEST_F(FrameReadThreadTest, AFailureComesAfterTheFramesReadBeforeIt) {
    struct Case {
        const char* name;
        std::function<void()> failure;
        std::function<void(encoder::FrameReadThread&, encoder::SourceFrame&)> expectFailure;
    };
    const Case cases[] = {
        {"error", [] { throw Exception("disk.mp4: read error: I/O error"); },
         [](encoder::FrameReadThread& reader, encoder::SourceFrame& frame) {
             try {
                 reader.Read(frame);
                 ADD_FAILURE() << "no failure";
             } catch (const Exception& e) {
                 EXPECT_STREQ(e.what(), "disk.mp4: read error: I/O error");
             }
         }},
        {"stop", [] { throw encoder::StopRequested{}; },
         [](encoder::FrameReadThread& reader, encoder::SourceFrame& frame) {
             EXPECT_THROW(reader.Read(frame), encoder::StopRequested);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shared.reads = 0;
        auto source = Source(-1);
        source->failAt = 5;
        source->failure = c.failure;
        encoder::FrameReadThread reader(std::move(source), 2, "test-read");
        encoder::SourceFrame frame;
        for (int64_t i = 0; i < 5; ++i) {
            ASSERT_TRUE(reader.Read(frame));
            EXPECT_EQ(frame.frame->pts, i);
        }
        c.expectFailure(reader, frame);
        EXPECT_EQ(shared.reads.load(), 6); // nothing is read after the failure
    }
}

TEST_F(FrameReadThreadTest, GoingAwayWhileTheReaderWaitsForRoomStopsItAndClosesTheSource) {
    auto reader = std::make_unique<encoder::FrameReadThread>(Source(-1), 2, "test-read");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return shared.reads >= 3; })); // the queue is full
    auto gone = std::async(std::launch::async, [&] { reader.reset(); });
    ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(shared.destroyed);
    EXPECT_EQ(shared.reads.load(), 3);
}

TEST_F(FrameReadThreadTest, AStopReleasesAConsumerWaitingOnAnEmptyQueue) {
    auto source = Source(-1);
    source->waitForStop = true;
    encoder::FrameReadThread reader(std::move(source), 2, "test-read");
    auto read = std::async(std::launch::async, [&] {
        encoder::SourceFrame frame;
        return reader.Read(frame);
    });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    shared.stop = true;
    ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THROW(read.get(), encoder::StopRequested);
}
