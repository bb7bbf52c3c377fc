/*
 * Drives the thread that hands pushed frames to an encode callback, using frames that carry only a
 * pts. Frames must reach the callback in push order, followed by the null end marker, and a full
 * queue must make Push wait. A throw from the callback must come back out of Push and Finish, with
 * later frames dropped. Destruction must encode what is queued without passing null.
 */
#include "platform/ffmpeg/FrameEncodeThread.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

namespace {

class FrameEncodeThreadTest : public ::testing::Test {
protected:
    // Loads the libraries once, since Frame below calls av_frame_alloc through ff().
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(LoadFFmpegLibraries(TUNELAY_FFMPEG_LIBDIR, error)) << error;
    }

    static FramePtr Frame(int64_t pts) {
        FramePtr frame(ff().av_frame_alloc());
        frame->pts = pts;
        return frame;
    }
};

} // namespace

TEST_F(FrameEncodeThreadTest, EncodesEveryFrameInOrderThenTheEndOfTheStream) {
    std::vector<int64_t> seen; // -1 stands for the end of the stream
    // The second argument bounds the queue; the callback records the pts, or -1 for the null end
    // marker.
    encoder::FrameEncodeThread thread([&](AVFrame* frame) { seen.push_back(frame ? frame->pts : -1); }, 2,
                                      "test-encode");
    for (int64_t pts = 0; pts < 100; ++pts)
        thread.Push(Frame(pts));
    thread.Push(nullptr);
    // Finish returns only after the callback has seen everything pushed, so seen is complete here.
    thread.Finish();
    ASSERT_EQ(seen.size(), 101u);
    for (int64_t pts = 0; pts < 100; ++pts)
        EXPECT_EQ(seen[pts], pts);
    EXPECT_EQ(seen.back(), -1);
}

TEST_F(FrameEncodeThreadTest, AFullQueueHoldsTheProducerBack) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    encoder::FrameEncodeThread thread(
        [&](AVFrame*) {
            ++started;
            released.wait();
        },
        3, "test-encode");
    // One frame in the encoder, three waiting: the fifth push must wait for room.
    for (int64_t pts = 0; pts < 4; ++pts)
        thread.Push(Frame(pts));
    auto fifth = std::async(std::launch::async, [&] { thread.Push(Frame(4)); });
    // Still pending after 200 ms counts as blocked; releasing the callback lets it finish.
    EXPECT_EQ(fifth.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    fifth.get();
    thread.Finish();
    // Each of the five frames, the blocked fifth included, reached the callback.
    EXPECT_EQ(started.load(), 5);
}

TEST_F(FrameEncodeThreadTest, AFailureReachesTheProducerAndLaterFramesAreDropped) {
    std::vector<int64_t> seen;
    encoder::FrameEncodeThread thread(
        [&](AVFrame* frame) {
            seen.push_back(frame->pts);
            if (frame->pts == 3)
                throw Exception("Audio encoding failed: disk full");
        },
        1, "test-encode");
    bool thrown = false;
    try {
        // With a queue of one, the failure at pts 3 reaches a Push long before 1000 frames are
        // pushed.
        for (int64_t pts = 0; pts < 1000; ++pts)
            thread.Push(Frame(pts));
    } catch (const Exception& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "Audio encoding failed: disk full");
    }
    EXPECT_TRUE(thrown);
    // Finish reports the same failure again, and no frame after 3 reached the callback.
    EXPECT_THROW(thread.Finish(), Exception);
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST_F(FrameEncodeThreadTest, GoingAwayEncodesWhatIsQueuedWithoutEndingTheStream) {
    std::vector<int64_t> seen;
    {
        encoder::FrameEncodeThread thread([&](AVFrame* frame) { seen.push_back(frame ? frame->pts : -1); }, 8,
                                          "test-encode");
        for (int64_t pts = 0; pts < 5; ++pts)
            thread.Push(Frame(pts));
    }
    // There is no -1 because going away without Finish or a null push does not end the stream.
    EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4}));
}
