#pragma once

// Reads a frame source ahead on a thread of its own, so that demuxing and decoding run alongside the filters
// and the encoders. Decoded frames wait in a bounded queue: the reading thread blocks while it is full, so
// memory stays the same whatever the input's length.

#include "platform/ffmpeg/MediaInput.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace encoder {

class FrameReadThread : public FrameSource {
public:
    // Starts reading source at once: a seek must have been made on it before. name is the thread's name.
    FrameReadThread(std::unique_ptr<FrameSource> source, size_t capacity, std::string name);
    // Stops the reading (a read under way is finished first) and closes the source.
    ~FrameReadThread() override;

    // The frames in the source's order; then false at its end, or the source's failure (a stop included)
    // once the frames read before it have been taken.
    bool Read(SourceFrame& frame) override;

private:
    void Loop();

    std::unique_ptr<FrameSource> m_source; // used by the reading thread only, until it has been joined
    size_t m_capacity;
    std::string m_name;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<SourceFrame> m_queue;
    bool m_ended = false;  // the source has no more frames
    bool m_closed = false; // the reader is going away: the thread stops
    std::exception_ptr m_failure;
    std::thread m_thread;
};

} // namespace encoder
