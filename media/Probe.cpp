/*
 * Probes files through the encoder's embedded decoder. IsMediaFile only tests that a file opens,
 * while GetMultiMediaInfo also fills a TMultiMediaInfo from the file duration and each stream.
 * Both clear the encoder's tasks and let events run first. A ".swf" file with a "CWS" header is
 * probed through an uncompressed temporary copy made by SwfInflate with zlib, and that copy is
 * removed afterwards. The file also measures a sound's length by decoding it, counts frames,
 * formats millisecond times and reads SWF headers.
 */
#include "media/Probe.h"

#include "media/Files.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFDecoder.h"
#include "platform/ffmpeg/FFEncoder.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The largest uncompressed SWF we inflate. The length field is only a claim of the file: it decides how much
// is written, never how much is allocated, and a small crafted file must not be able to fill the disk.
constexpr int64_t kMaxSwfLength = 512LL * 1024 * 1024;

// Size of each read buffer and each inflate output buffer in SwfInflate.
constexpr size_t kChunk = 64 * 1024;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// A file that cannot be opened raises an Exception carrying the errno text instead of returning
// null.
FilePtr OpenForReading(const std::string& fileName) {
    FilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (!file)
        throw Exception("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    return file;
}

// ---- numbers ----

int32_t SaturatedRound(double value) {
    if (std::isnan(value))
        return 0;
    const double rounded = std::nearbyint(value); // halves to the even neighbour
    // Values beyond the int32 range saturate, so 3e9 gives INT32_MAX and NaN gives 0 above.
    if (rounded >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    if (rounded <= static_cast<double>(INT32_MIN))
        return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

int32_t Kbps(int64_t bitsPerSecond) {
    // Division truncates toward zero, so 128999 bit/s gives 128.
    return static_cast<int32_t>(std::clamp<int64_t>(bitsPerSecond / 1000, INT32_MIN, INT32_MAX));
}

// Events run in the middle of a probe; an operation that probes keeps the encoder meanwhile.
void LetEventsRun(TFFEncoder& encoder) {
    TFFEncoder::HolderWaiting waiting(encoder);
    ProcessMessages();
}

bool IsCompressedSwf(const std::string& fileName) {
    // Only the ".swf" extension with a "CWS" header qualifies. A compressed SWF under another name
    // is opened as it is.
    return ExtractFileExtLower(fileName) == ".swf" && GetSwfType(fileName) == 2;
}

// Makes the uncompressed copy under a fresh temporary name; a copy that fails is not left behind.
std::string InflateToTemp(const std::string& fileName, const std::string& tag) {
    const std::string copy = NewTempFileName(tag, ".swf");
    try {
        SwfInflate(fileName, copy);
    } catch (...) {
        // The copy's name exists before inflating starts, so it can be deleted before the error is
        // rethrown.
        DeleteFileEx(copy, false);
        throw;
    }
    return copy;
}

void FillInfo(TFFDecoder& decoder, TMultiMediaInfo& info) {
    const int64_t d = decoder.GetFileStreamInfo().Duration;
    // INT64_MIN means the duration is unknown, and info keeps its default. Negative durations are
    // raised to 0.
    if (d != INT64_MIN)
        info.Duration = std::max<int64_t>(d, 0);

    const int streams = decoder.StreamCount();
    // Every stream of a kind overwrites the previous one, so the fields describe the last video
    // stream and the last audio stream.
    for (int i = 0; i < streams; ++i) {
        if (decoder.IsVideoStream(i)) {
            const TVideoStreamInfo video = decoder.GetVideoStreamInfo(i);
            info.HasVideo = true;
            info.VideoKbps = Kbps(video.BitRate);
            info.Width = video.Width;
            info.Height = video.Height;
            info.FrameRate =
                video.FrameRateDen != 0 ? static_cast<double>(video.FrameRateNum) / video.FrameRateDen : 0.0;
            info.VideoCodec = video.CodecName;
        }
        if (decoder.IsAudioStream(i)) {
            const TAudioStreamInfo audio = decoder.GetAudioStreamInfo(i);
            info.HasAudio = true;
            info.AudioKbps = Kbps(audio.BitRate);
            info.SampleRate = audio.SampleRate;
            info.AudioCodec = audio.CodecName;
            info.Channels = audio.Channels;
        }
    }

    // Frames of the first video stream; for a file without usable video, tenths of a second.
    TVideoStreamInfo first;
    if (decoder.VideoStreamCount() > 0)
        first = decoder.GetVideoStreamInfo(-1);
    // For example, a stream of 10 s at 30000/1001 gives 299.7, rounded to 300 frames. Without
    // video, 5.5 s gives 55 tenths. When both durations are unknown, FrameCount stays at its
    // default.
    if (decoder.VideoStreamCount() > 0 && first.FrameRateDen > 0) {
        const int64_t length = first.Duration > 0 ? first.Duration : d;
        if (first.Duration > 0 || d != INT64_MIN)
            info.FrameCount = FrameCountOf(length, first.FrameRateNum, first.FrameRateDen);
    } else if (d != INT64_MIN) {
        info.FrameCount = FrameCountOf(d, 10, 1);
    }
}

} // namespace

bool IsMediaFile(TFFEncoder& encoder, const std::string& fileName) {
    // Only a missing file gives false. An existing file that does not open raises an Exception
    // instead.
    if (!FileExistsEx(fileName, true))
        return false;
    encoder.ClearTasks();
    LetEventsRun(encoder);

    const bool compressed = IsCompressedSwf(fileName);
    const std::string openName = compressed ? InflateToTemp(fileName, "IsMediaFile") : fileName;
    TFFDecoder& decoder = encoder.EmbeddedDecoder();
    bool opened = false;
    try {
        // If OpenFile throws, the temporary copy is removed before the exception is rethrown.
        opened = decoder.OpenFile(openName, "");
    } catch (...) {
        if (compressed)
            DeleteFileEx(openName, true);
        throw;
    }
    if (!opened) {
        const std::string reason = decoder.LastErrorText();
        decoder.CloseFile();
        if (compressed)
            DeleteFileEx(openName, true);
        throw Exception("文件打开失败!\r\n" + openName + "\r\n" + reason);
    }
    // An uncompressed file stays open in the decoder after success, while the copy is closed first
    // so it can be deleted.
    if (compressed) {
        decoder.CloseFile();
        DeleteFileEx(openName, true);
    }
    return true;
}

bool GetMultiMediaInfo(TFFEncoder& encoder, const std::string& fileName, TMultiMediaInfo& info) {
    // info is reset before any check, so a probe that throws leaves defaults rather than the
    // previous file's values.
    info = TMultiMediaInfo{};
    if (!FileExistsEx(fileName, false))
        throw Exception("文件不存在!\r\n" + fileName);
    if (GetFileSize64(fileName) == 0)
        throw Exception("文件为空!\r\n" + fileName);

    // Taken first: an encoder that refuses to be used leaves nothing to clean up.
    TFFDecoder& decoder = encoder.EmbeddedDecoder();
    const bool compressed = IsCompressedSwf(fileName);
    const std::string probeName = compressed ? InflateToTemp(fileName, "GetMultiMediaInfo") : fileName;
    // Whatever happens from here on, the decoder ends closed and the copy is removed; a failure to remove
    // the copy takes the place of any other error.
    auto cleanUp = [&] {
        decoder.CloseFile();
        if (compressed)
            DeleteFileEx(probeName, true);
    };
    try {
        encoder.ClearTasks();
        LetEventsRun(encoder);
        if (!decoder.OpenFile(probeName, ""))
            throw Exception("文件打开失败!\r\n" + fileName + "\r\n" + decoder.LastErrorText());
        FillInfo(decoder, info);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return true;
}

int64_t DecodedSoundLength(const std::string& fileName, int64_t limitUs) {
    // Mono 16-bit at the sound's own rate: counting samples needs no more, and no resampling can round them.
    constexpr int kBytesPerSample = 2;
    TFFDecoder decoder;
    decoder.SetOutputChannels(1);
    decoder.SetOutputSampleFormat(1);
    if (!decoder.OpenFile(fileName, ""))
        return 0;
    // The first open only learns the stream's rate. The reopen with that rate as the output rate
    // counts samples with no resampling.
    const int rate = decoder.GetAudioStreamInfo(-1).SampleRate;
    if (rate <= 0)
        return 0;
    decoder.SetOutputSampleRate(rate);
    if (!decoder.OpenFile(fileName, ""))
        return 0;
    // The clamp keeps limitUs × rate within int64 and turns a negative limit into 0. A limit of 1
    // s at 44100 Hz gives 44100 samples.
    const int64_t limitSamples = std::clamp<int64_t>(limitUs, 0, INT64_MAX / rate) * rate / 1000000;
    std::vector<uint8_t> buffer(64 * 1024);
    int64_t samples = 0;
    // The loop stops on the first read after the limit is passed, so the count can exceed it by up
    // to one buffer (32768 mono samples). A decode failure also ends it.
    while (samples <= limitSamples) {
        const int n = decoder.ReadAudio(buffer.data(), static_cast<int>(buffer.size()), -1);
        if (n < 0)
            break;
        samples += n / kBytesPerSample;
    }
    // For example, 88200 samples at 44100 Hz give 2000000 µs.
    return static_cast<int64_t>(static_cast<long double>(samples) * 1000000 / rate);
}

int32_t FrameCountOf(int64_t durationUs, int32_t numerator, int32_t denominator) {
    if (denominator == 0)
        return 0;
    return SaturatedRound(static_cast<double>(durationUs) / 1000000.0 * numerator / denominator);
}

std::string FormatMsTime(int64_t ms) {
    // Negative times do not occur in the program; they are shown with a leading minus sign.
    const bool negative = ms < 0;
    // Unsigned negation gives the magnitude even for INT64_MIN, which has no positive int64
    // counterpart.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ms) : static_cast<uint64_t>(ms);
    const uint64_t s = magnitude / 1000;
    char text[64];
    // Integer precision pads with zeros, and the hours are not limited to two digits. For example,
    // 3723004 ms gives "01:02:03.004".
    std::snprintf(text, sizeof text, "%s%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64 ".%.3" PRIu64,
                  negative ? "-" : "", s / 60 / 60, s / 60 % 60, s % 60, magnitude % 1000);
    return text;
}

int32_t GetSwfType(const std::string& fileName) {
    FilePtr file = OpenForReading(fileName);
    unsigned char header[4];
    // A file shorter than four bytes is type 0. Only the first three bytes are compared.
    if (std::fread(header, 1, sizeof header, file.get()) < sizeof header)
        return 0;
    if (std::memcmp(header, "FWS", 3) == 0)
        return 1;
    if (std::memcmp(header, "CWS", 3) == 0)
        return 2;
    return 0;
}

void SwfInflate(const std::string& source, const std::string& target) {
    // The source is read and checked before the target is touched.
    FilePtr in = OpenForReading(source);
    unsigned char header[8];
    if (std::fread(header, 1, sizeof header, in.get()) < sizeof header)
        throw Exception("SWF文件格式错误!\r\n" + source);
    // Bytes 4 to 7 hold the little-endian length of the whole uncompressed file, header included.
    // A field above INT32_MAX turns negative and fails the check below.
    const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(header[4]) | (header[5] << 8) |
                                                (header[6] << 16) | (static_cast<uint32_t>(header[7]) << 24));
    if (length < 9 || length > kMaxSwfLength)
        throw Exception("SWF文件格式错误!\r\n" + source);

    FilePtr out(std::fopen(target.c_str(), "wb"));
    if (!out)
        throw Exception("Cannot create file \"" + target + "\". " + std::strerror(errno));

    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw Exception("Decompression error: " + std::string(zs.msg ? zs.msg : "zlib init failed"));
    struct InflateEnd {
        z_stream* zs;
        ~InflateEnd() { inflateEnd(zs); }
    } inflateEndGuard{&zs};

    // Closes both files and removes the partial target before throwing, so a failed inflate leaves
    // no target behind.
    auto fail = [&](const std::string& message) {
        out.reset();
        in.reset();
        std::remove(target.c_str());
        throw Exception(message);
    };

    // The output keeps the version byte and the length field, and only the signature changes to
    // uncompressed.
    const unsigned char outHeader[8] = {'F', 'W', 'S', header[3], header[4], header[5], header[6], header[7]};
    if (std::fwrite(outHeader, 1, sizeof outHeader, out.get()) != sizeof outHeader)
        fail("Stream write error\r\n" + target);

    std::vector<unsigned char> input(kChunk);
    std::vector<unsigned char> output(kChunk);
    // With a length field of 1000, 992 body bytes are inflated after the 8-byte header.
    int64_t remaining = static_cast<int64_t>(length) - 8;
    while (remaining > 0) {
        if (zs.avail_in == 0) {
            const size_t got = std::fread(input.data(), 1, input.size(), in.get());
            if (got == 0)
                fail("Stream read error\r\n" + source); // the file ends before the body is complete
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(got);
        }
        zs.next_out = output.data();
        // Output is capped at the bytes still owed, so compressed data beyond the claimed length
        // is never written.
        zs.avail_out = static_cast<uInt>(std::min<int64_t>(remaining, static_cast<int64_t>(output.size())));
        const uInt asked = zs.avail_out;
        const int ret = inflate(&zs, Z_NO_FLUSH);
        // Z_BUF_ERROR means no progress and is allowed here; the stall test below decides about
        // it.
        if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
            fail("Decompression error: " + std::string(zs.msg ? zs.msg : "data error") + "\r\n" + source);
        const size_t produced = asked - zs.avail_out;
        if (produced > 0 && std::fwrite(output.data(), 1, produced, out.get()) != produced)
            fail("Stream write error\r\n" + target);
        remaining -= static_cast<int64_t>(produced);
        // A stream that ends before the claimed length fails instead of producing a short file.
        if (ret == Z_STREAM_END && remaining > 0)
            fail("Stream read error\r\n" + source); // the inflated body is shorter than L says
        // No output while input is still pending means inflate is stuck, which counts as a data
        // error.
        if (ret == Z_BUF_ERROR && produced == 0 && zs.avail_in > 0)
            fail("Decompression error: data error\r\n" + source);
    }
    // The pointer is released so a failing fclose, which reports a flush error, is not followed by
    // a second close.
    std::FILE* done = out.release();
    if (std::fclose(done) != 0)
        fail("Stream write error\r\n" + target);
}
