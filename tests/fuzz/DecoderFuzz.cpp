// Media probe, decode and frame-to-picture on arbitrary files, through the decoder's public interface as the
// probe, the mixer and the cut tool's preview use it: open, read the stream information, read converted
// sound, step through a few frames forward and back after a seek and turn each into a picture.

#include "platform/ffmpeg/FFDecoder.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QImage>

#include <vector>

namespace {

void CheckPicture(const TFFDecoder& decoder) {
    QImage picture;
    if (decoder.CopyFrameToBitmap(picture))
        FUZZ_CHECK(!picture.isNull() && picture.width() > 0 && picture.height() > 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::InputFile file("input.media", {data, size});

    TFFDecoder decoder;
    decoder.SetOutputChannels(2);
    decoder.SetOutputSampleRate(44100);
    decoder.SetOutputSampleFormat(1); // signed 16-bit
    if (!decoder.OpenFile(file.Path().string())) {
        FUZZ_CHECK(decoder.StreamCount() == -1 && !decoder.LastErrorText().empty());
        return 0;
    }
    const int streams = decoder.StreamCount();
    FUZZ_CHECK(streams >= 0);
    for (int i = 0; i < streams; ++i)
        FUZZ_CHECK(!(decoder.IsVideoStream(i) && decoder.IsAudioStream(i)));
    decoder.GetFileStreamInfo();

    if (decoder.FirstAudioStreamIndex() >= 0) {
        const TAudioStreamInfo audio = decoder.GetAudioStreamInfo(-1);
        FUZZ_CHECK(audio.Channels >= 0 && audio.SampleRate >= 0);
        std::vector<uint8_t> buffer(4096);
        for (int i = 0; i < 16; ++i) {
            const int available = decoder.ReadAudio(nullptr, 0);
            if (available < 0)
                break;
            const int got = decoder.ReadAudio(buffer.data(), static_cast<int>(buffer.size()));
            FUZZ_CHECK(got <= static_cast<int>(buffer.size()));
            if (got < 0)
                break;
        }
    }

    if (decoder.FirstVideoStreamIndex() >= 0) {
        const TVideoStreamInfo video = decoder.GetVideoStreamInfo(-1);
        FUZZ_CHECK(video.Width >= 0 && video.Height >= 0);
        for (int i = 0; i < 3 && decoder.DecodeNextFrame(-1); ++i)
            CheckPicture(decoder);
        if (decoder.Seek(0, 1 /* backward */)) {
            if (decoder.DecodeNextFrame(-1))
                CheckPicture(decoder);
            if (decoder.DecodeNextFrame(-1) && decoder.DecodePreviousFrame(-1))
                CheckPicture(decoder);
        }
    }
    decoder.CloseFile();
    FUZZ_CHECK(decoder.CurrentFileName().empty());
    return 0;
}
