#include "media/Mixer.h"

#include "platform/ffmpeg/FFDecoder.h"

#include <algorithm>
#include <cstring>

namespace {

class DecoderSource : public TMixSource {
public:
    DecoderSource() {
        m_decoder.SetOutputChannels(kMixChannels);
        m_decoder.SetOutputSampleRate(kMixSampleRate);
        m_decoder.SetOutputSampleFormat(kMixSampleFormat);
    }
    bool OpenFile(const std::string& fileName) override { return m_decoder.OpenFile(fileName, ""); }
    int ReadAudio(uint8_t* buffer, int count) override { return m_decoder.ReadAudio(buffer, count, -1); }
    std::string CurrentFileName() const override { return m_decoder.CurrentFileName(); }
    std::string LastErrorText() const override { return m_decoder.LastErrorText(); }

private:
    TFFDecoder m_decoder;
};

constexpr int kInputs = 2;

} // namespace

std::unique_ptr<TMixSource> DecoderMixSource() {
    return std::make_unique<DecoderSource>();
}

TAudioMixer::TAudioMixer(TMixSourceFactory factory) : m_factory(std::move(factory)) {}

TAudioMixer::~TAudioMixer() {
    FreeDecoders();
}

bool TAudioMixer::InitDecoders() {
    FreeDecoders();
    if (MixFiles.size() < kInputs)
        return false;
    MixDecoders.resize(kInputs);
    MixVolumes.assign(kInputs, 0);
    MixReady.assign(kInputs, 0);
    MixEnded.assign(kInputs, false);
    MixActive.assign(kInputs, false);
    MixFailure.clear();
    for (int i = 0; i < kInputs; ++i) {
        MixEnded[i] = false;
        MixActive[i] = true;
        MixVolumes[i] = i == 0 ? MixFgVolume : MixBgVolume;
        MixDecoders[i] = m_factory();
        if (!MixDecoders[i] || !MixDecoders[i]->OpenFile(MixFiles[i])) {
            FreeDecoders();
            return false;
        }
    }
    return true;
}

void TAudioMixer::FreeDecoders() {
    MixDecoders.clear();
    MixReady.clear();
}

void TAudioMixer::EnsureScratch(int32_t size) {
    if (MixScratch && MixScratchCapacity >= size)
        return;
    MixScratch.reset();
    MixScratch = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max(size, 1)));
    MixScratchCapacity = size;
}

void TAudioMixer::NoteFailure(int input) {
    const std::string reason = MixDecoders[input]->LastErrorText();
    if (!reason.empty() && MixFailure.empty())
        MixFailure = MixFiles[input] + ": " + reason;
}

void TAudioMixer::ReleaseScratch() {
    MixScratch.reset();
    MixScratchCapacity = 0;
}

int32_t TAudioMixer::MixAudioRead(TWaveInputAdapter&, uint8_t* buffer, PInputWaveInfo info) {
    const int requested = info ? info->RequestedBytes : 0;
    // Without both inputs open (never initialised, or already freed) or without room there is nothing to mix.
    if (MixDecoders.size() != kInputs || !buffer || requested <= 0)
        return kWaveInputEof;

    // The media file's sound decides the length of the mix: the stream ends when it runs dry, and only then.
    // What the files' headers say of their lengths plays no part; they may claim more or less than there is.
    if (!MixActive[0])
        return kWaveInputEof;
    MixReady[0] = MixDecoders[0]->ReadAudio(nullptr, requested);
    if (MixReady[0] <= 0) {
        NoteFailure(0);
        MixEnded[0] = true;
        MixActive[0] = false;
        return kWaveInputEof;
    }
    // The music fills that length: each time it runs dry it starts again from its beginning.
    MixReady[1] = MixDecoders[1]->ReadAudio(nullptr, requested);
    if (MixReady[1] <= 0) {
        NoteFailure(1);
        MixEnded[1] = true;
        TMixSource& music = *MixDecoders[1];
        music.OpenFile(music.CurrentFileName());
        MixReady[1] = music.ReadAudio(nullptr, requested);
        if (MixReady[1] <= 0) {
            NoteFailure(1);
            // A music with nothing to give, even from its beginning, ends the mix.
            MixActive[0] = false;
            MixActive[1] = false;
            return kWaveInputEof;
        }
    }

    const int32_t count = std::min({MixReady[0], MixReady[1], requested});

    std::memset(buffer, 0, static_cast<size_t>(count));
    EnsureScratch(count);
    for (int i = 0; i < kInputs; ++i) {
        const int got = MixDecoders[i]->ReadAudio(MixScratch.get(), count);
        // The query promised count bytes; should an input deliver fewer, only what it gave is mixed.
        if (got > 0)
            MixAudio16(MixScratch.get(), buffer, std::min(got, count),
                       static_cast<uint8_t>(MixVolumes[i] & 0xFF));
    }
    return count;
}
