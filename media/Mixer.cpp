#include "media/Mixer.h"

#include "platform/ffmpeg/FFDecoder.h"

#include <algorithm>
#include <climits>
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

void TAudioMixer::ReleaseScratch() {
    MixScratch.reset();
    MixScratchCapacity = 0;
}

int32_t TAudioMixer::MixAudioRead(TWaveInputAdapter&, uint8_t* buffer, PInputWaveInfo info) {
    const int requested = info ? info->RequestedBytes : 0;
    // Without both inputs open (never initialised, or already freed) or without room there is nothing to mix.
    if (MixDecoders.size() != kInputs || !buffer || requested <= 0)
        return kWaveInputEof;

    // Ask each input what it has at hand, without consuming anything.
    for (int i = 0; i < kInputs; ++i) {
        if (MixActive[i]) {
            MixReady[i] = MixDecoders[i]->ReadAudio(nullptr, requested);
            if (MixReady[i] <= 0) {
                MixEnded[i] = true;
                MixActive[i] = false;
            }
        } else {
            MixReady[i] = 0;
        }
    }

    const int ended = static_cast<int>(std::count(MixEnded.begin(), MixEnded.end(), true));
    if (ended == kInputs || (ended > 0 && MixEndMode == 0))
        return kWaveInputEof;

    // Only in end mode 1 with one input dry: that input starts again from its beginning.
    for (int i = 0; i < kInputs; ++i) {
        if (MixReady[i] > 0)
            continue;
        TMixSource& source = *MixDecoders[i];
        source.OpenFile(source.CurrentFileName());
        MixReady[i] = source.ReadAudio(nullptr, requested);
        if (MixReady[i] <= 0)
            return kWaveInputEof;
        MixActive[i] = true;
    }

    int32_t count = INT32_MAX;
    for (int i = 0; i < kInputs; ++i)
        if (MixReady[i] > 0)
            count = std::min(count, MixReady[i]);
    count = std::min(count, requested);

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
