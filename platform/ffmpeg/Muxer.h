#pragma once

// The output file of a task: its container, its streams and the interleaved writing of encoded packets.
// The container is chosen from the file name when the muxer is made. The file is written beside the name,
// without a name of its own, from Open on, and takes the name only when Finish has completed it: until
// then a file at that name stays as it was, whatever happens to the run or the process.

#include "platform/ffmpeg/FFmpegRaii.h"
#include "platform/os/ReplacingFile.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace encoder {

// The sample rates a container can hold for sound of a codec, where its header refuses some of the rates the
// codec writes (Flash Video stores only a few; MP4 refuses MP3 below 16 kHz); empty when it takes them all.
// Every such limit of a container the program writes is known here and nowhere else.
std::vector<int> ContainerSampleRates(const AVOutputFormat* format, AVCodecID codec);

class Muxer {
public:
    // Throws Exception("Unable to find a suitable output format for '<name>'") for an unknown container, and
    // refuses a container that writes files of its own (pictures numbered by a pattern, playlists).
    explicit Muxer(const std::string& fileName);
    ~Muxer();
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    const AVOutputFormat* Format() const { return m_context->oformat; }
    // Encoders must then be opened with AV_CODEC_FLAG_GLOBAL_HEADER.
    bool NeedsGlobalHeader() const { return (m_context->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

    // Adds a stream for an opened encoder; returns its index.
    int AddStream(const AVCodecContext* encoder);

    // Creates the new file in the name's folder and writes the header. Throws Exception on failure.
    void Open();
    // Writes one packet (in its encoder's time base), taking its data. Throws Exception on a write error.
    // Encoders may write from threads of their own.
    void Write(AVPacket* packet, AVRational encoderTimeBase);
    // Writes the trailer, closes the file and puts it at its name, over the file that was there. Throws
    // Exception when the file could not be completed or put in place (the name then keeps what it had), or
    // when no packet at all was written to it (a time window beyond the end of the input): such a file
    // holds nothing.
    // Only once no encoder writes any more.
    void Finish();
    // Drops the file (a failed or stopped run): the name keeps what it had. Only once no encoder writes any
    // more.
    void Abandon();

    int64_t BytesWritten() const;
    int64_t TimeWrittenUs() const;
    // Packets written to one stream (by the index AddStream gave), or to the whole file (-1).
    int64_t PacketsWritten(int stream = -1) const;

private:
    int64_t BytesWrittenLocked() const;

    mutable std::mutex m_mutex; // one writer at a time, and progress read between the writes
    std::string m_fileName;
    FormatOutputPtr m_context;
    std::unique_ptr<os::ReplacingFile> m_file;
    bool m_headerWritten = false;
    int64_t m_packetsWritten = 0;
    std::vector<int64_t> m_streamPackets; // by stream
    int64_t m_timeWrittenUs = 0;
    int64_t m_closedBytes = 0; // the size the file had when it was closed
};

} // namespace encoder
