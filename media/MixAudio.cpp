#include "media/MixAudio.h"

#include "media/EncoderRun.h"
#include "media/Files.h"
#include "media/Mixer.h"
#include "media/Probe.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/ffmpeg/WaveInput.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

int32_t ClampVolume(int32_t volume) {
    return std::clamp(volume, 0, 128);
}

// Should the wait ever be left by an exception while the run goes on, the run is stopped before the mixer and
// the adapter it reads from go away.
struct StopRunOnExit {
    TFFEncoder& encoder;
    ~StopRunOnExit() {
        if (encoder.Running())
            encoder.StopTasks(true);
    }
};

// The mixer's decoders read a file as far as it goes. The encoder's own look at each input refuses one that
// is cut short, as every other operation does, before anything runs.
void RequireWholeInputs(TFFEncoder& encoder, const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        encoder.ClearTasks();
        TInputOptions input;
        InitInputOptions(input);
        if (encoder.AddTask(file, input) < 0)
            throw Exception("文件打开失败!\r\n" + encoder.LastErrorText());
    }
    encoder.ClearTasks();
}

} // namespace

std::string MixInputOptions() {
    return "-f waveinput -ar " + std::to_string(kMixSampleRate) + " -ac " + std::to_string(kMixChannels) +
           " -sample_fmt s16";
}

std::string MixOutputOptions(const std::string& outputFile, const std::string& frameSize) {
    return ApplyOutputExtension("-c:a libmp3lame -b:a 128k -ar 44100", ExtractFileExtLower(outputFile),
                                frameSize) +
           kQscalePiece;
}

void ProbeMediaAndMusic(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                        TMultiMediaInfo& media, TMultiMediaInfo& music) {
    RequireMediaFile(encoder, mediaFile);
    RequireMediaFile(encoder, musicFile);
    GetMultiMediaInfo(encoder, mediaFile, media);
    GetMultiMediaInfo(encoder, musicFile, music);
    if (!music.HasAudio)
        throw Exception("文件中不包含音频!\r\n" + musicFile);
}

void MixAudioFiles(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                   const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TOperationScope scope(encoder);
    MixAudioFiles(scope, mediaFile, musicFile, outputFile, foregroundVolume, backgroundVolume);
}

void MixAudioFiles(const TOperationScope& scope, const std::string& mediaFile, const std::string& musicFile,
                   const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TFFEncoder& encoder = scope.Encoder();
    const int32_t fgVolume = ClampVolume(foregroundVolume);
    const int32_t bgVolume = ClampVolume(backgroundVolume);

    TMultiMediaInfo media;
    TMultiMediaInfo music;
    ProbeMediaAndMusic(encoder, mediaFile, musicFile, media, music);
    if (!media.HasAudio)
        throw Exception("文件中不包含音频!\r\n" + mediaFile);

    RefuseOutputNamingAnInput(outputFile, {mediaFile, musicFile});
    RequireWholeInputs(encoder, {mediaFile, musicFile});

    // Released in reverse order: the adapter first, then the mixer's files, decoders and scratch buffer,
    // then the progress window.
    TCloseProgressOnExit closeProgress;
    TAudioMixer mixer;
    mixer.MixFgVolume = fgVolume;
    mixer.MixBgVolume = bgVolume;
    mixer.MixFiles = {mediaFile, musicFile};
    TWaveInputAdapter adapter;
    StopRunOnExit stopRun{encoder};
    adapter.OnReadWaveData = [&mixer](TWaveInputAdapter& sender, uint8_t* buffer, PInputWaveInfo info) {
        const int32_t result = mixer.MixAudioRead(sender, buffer, info);
        // A sound that stopped by a failure fails the run: a mix cut short there is not the mix asked for.
        if (result < 0 && !mixer.MixFailure.empty())
            throw Exception(mixer.MixFailure);
        return result;
    };
    RegisterWaveInput();
    encoder.StopTasks(true);
    if (!mixer.InitDecoders())
        throw Exception("InitDecoders失败!\r\n");
    encoder.ClearTasks();

    TInputOptions input;
    InitInputOptions(input);
    input.Options = MixInputOptions();
    const int task = encoder.AddTask(adapter.InputName(), input);
    if (task < 0)
        throw Exception("文件打开失败!\r\n" + encoder.LastErrorText());

    TOutputOptions options;
    InitOutputOptions(options);
    options.Options = MixOutputOptions(outputFile, Get3gpFrameSize(media));
    SetTaskOutput(encoder, task, outputFile, options, "转换失败!\r\n");
    StartAndWait(encoder);
    RaiseIfRunFailed(encoder, "转换失败!\r\n");
}
