#include "media/AddMusic.h"

#include "media/EncoderRun.h"
#include "media/Files.h"
#include "media/MixAudio.h"
#include "media/Probe.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

// The temporary sound track lives from its creation to the end of the operation, whatever the outcome.
struct RemoveTrackOnExit {
    std::string path;
    ~RemoveTrackOnExit() {
        if (path.empty())
            return;
        try {
            DeleteFileEx(path, false);
        } catch (...) {
            // A track that cannot be removed stays in the private temporary folder, which goes at exit.
        }
    }
};

// The first audio stream of the file, as the embedded decoder sees it.
int FirstAudioStream(TFFEncoder& encoder, const std::string& file) {
    TFFDecoder& decoder = encoder.EmbeddedDecoder();
    if (!decoder.OpenFile(file, ""))
        throw Exception("音频文件打开错误!\r\n" + decoder.LastErrorText());
    const int stream = decoder.FirstAudioStreamIndex();
    decoder.CloseFile();
    return stream;
}

// The task that takes the picture from the video and the sound from the track, ready to run.
void BuildFinalTask(TFFEncoder& encoder, const std::string& videoFile, const std::string& track,
                    const std::string& outputFile, const TOutputOptions& options) {
    TInputOptions input;
    InitInputOptions(input);
    const int task = encoder.AddTask(videoFile, input);
    if (task < 0)
        throw Exception("视频文件打开错误!\r\n" + encoder.LastErrorText());
    InitInputOptions(input);
    if (encoder.AddInput(task, track, input) < 0)
        throw Exception("音频文件打开错误!\r\n" + encoder.LastErrorText());
    SetTaskOutput(encoder, task, outputFile, options, "不能进行转换!\r\n");
}

// The temporary track is the program's own: a message that names it names the user's file instead.
std::string NamingUserFile(std::string message, const std::string& temporary, const std::string& userFile) {
    if (temporary.empty())
        return message;
    for (size_t at = message.find(temporary); at != std::string::npos;
         at = message.find(temporary, at + userFile.size()))
        message.replace(at, temporary.size(), userFile);
    return message;
}

} // namespace

std::string AddMusicOutputOptions(const std::string& outputFile, int32_t audioKbps, int32_t sampleRate,
                                  int32_t width, int32_t height, int32_t videoKbps, int videoStream,
                                  int audioStream) {
    const std::string base = std::string("-c:a libmp3lame ") + " -b:a " + std::to_string(audioKbps) +
                             "k -ar " + std::to_string(sampleRate) + " -c:v mpeg4 -s " +
                             std::to_string(width) + "x" + std::to_string(height) + " -b:v " +
                             std::to_string(videoKbps) + "k";
    std::string options =
        ApplyOutputExtension(base, ExtractFileExtLower(outputFile), Get3gpFrameSize(width, height));
    char map[64];
    std::snprintf(map, sizeof map, " -map 0:%d -map 1:%d", videoStream, audioStream);
    return options + map + kQscalePiece;
}

void AddMusicToMedia(TFFEncoder& encoder, const std::string& mediaFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TOperationScope scope(encoder);
    AddMusicToMedia(scope, mediaFile, musicFile, outputFile, foregroundVolume, backgroundVolume);
}

void AddMusicToMedia(const TOperationScope& scope, const std::string& mediaFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TFFEncoder& encoder = scope.Encoder();
    RequireMediaFile(encoder, mediaFile);
    TMultiMediaInfo media;
    GetMultiMediaInfo(encoder, mediaFile, media);
    if (media.HasVideo)
        AddMusicToVideo(scope, mediaFile, musicFile, outputFile, foregroundVolume, backgroundVolume);
    else
        MixAudioFiles(scope, mediaFile, musicFile, outputFile, foregroundVolume, backgroundVolume);
}

void AddMusicToVideo(TFFEncoder& encoder, const std::string& videoFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TOperationScope scope(encoder);
    AddMusicToVideo(scope, videoFile, musicFile, outputFile, foregroundVolume, backgroundVolume);
}

void AddMusicToVideo(const TOperationScope& scope, const std::string& videoFile, const std::string& musicFile,
                     const std::string& outputFile, int32_t foregroundVolume, int32_t backgroundVolume) {
    TFFEncoder& encoder = scope.Encoder();
    TMultiMediaInfo video;
    TMultiMediaInfo music;
    ProbeMediaAndMusic(encoder, videoFile, musicFile, video, music);
    if (!video.HasVideo)
        throw Exception("文件中不包含视频!\r\n" + videoFile);
    RefuseOutputNamingAnInput(outputFile, {videoFile, musicFile});
    // Under a silent video the music is repeated or cut to the video's length by what it really holds: an
    // MP3's header often claims more than it decodes, and a file cut short claims all it once held.
    int64_t musicLength = music.Duration;
    if (!video.HasAudio && video.Duration > 0)
        musicLength = DecodedSoundLength(musicFile, video.Duration);
    // A silent video longer than the music needs the music repeated: find out before the old output goes
    // whether that can be done at all.
    const bool repeatMusic = !video.HasAudio && video.Duration > musicLength;
    if (repeatMusic)
        RepeatCount(video.Duration, musicLength, musicFile);

    encoder.ClearTasks();
    TFFDecoder& decoder = encoder.EmbeddedDecoder();
    if (!decoder.OpenFile(videoFile, ""))
        throw Exception("视频文件打开错误!\r\n" + decoder.LastErrorText());
    // The picture size and bit rate are those of the stream that is mapped, the first video stream.
    const int videoStream = decoder.FirstVideoStreamIndex();
    const TVideoStreamInfo picture = decoder.GetVideoStreamInfo(videoStream);
    decoder.CloseFile();
    const auto finalOptions = [&](int audioStream) {
        TOutputOptions options;
        InitOutputOptions(options);
        options.Options = AddMusicOutputOptions(
            outputFile, video.AudioKbps, video.SampleRate, picture.Width, picture.Height,
            static_cast<int32_t>(std::clamp<int64_t>(picture.BitRate / 1000, 0, INT32_MAX)), videoStream,
            audioStream);
        return options;
    };
    // The final task is built once on the music itself, so that an output that cannot hold its streams (a
    // RealMedia file) or cannot be written at all is refused before anything runs.
    BuildFinalTask(encoder, videoFile, musicFile, outputFile,
                   finalOptions(FirstAudioStream(encoder, musicFile)));
    encoder.ClearTasks();

    std::string track = musicFile;
    // Left in reverse order: the progress window is closed first, then the track removed.
    RemoveTrackOnExit temporary;
    TCloseProgressOnExit closeProgress;
    // The track is always MP3, whatever the music's container: the final task encodes it again anyway, and
    // MP3 carries its encoder delay, so the music starts with the picture.
    const auto makeTemporary = [&] {
        temporary.path = NewTempFileName("AddMusicToVideo", ".mp3");
        RefuseOutputNamingAnInput(outputFile, {temporary.path});
        track = temporary.path;
    };
    try {
        if (video.HasAudio) {
            makeTemporary();
            MixAudioFiles(scope, videoFile, musicFile, track, foregroundVolume, backgroundVolume);
        } else if (repeatMusic) {
            makeTemporary();
            RepeatMediaToLength(scope, musicFile, track, video.Duration, musicLength, kStreamAudioOnly,
                                false);
        } else if (video.Duration < musicLength) {
            makeTemporary();
            ConvertMediaFile(scope, musicFile, track, video.Duration, 0, kStreamAudioOnly, false);
        }
    } catch (const Exception& e) {
        // The track is made for the output: a failure writing it is a failure making the output.
        throw Exception(NamingUserFile(e.Message(), temporary.path, outputFile));
    }

    try {
        encoder.ClearTasks();
        BuildFinalTask(encoder, videoFile, track, outputFile, finalOptions(FirstAudioStream(encoder, track)));
        encoder.Preview = false;
        StartAndWait(encoder);
        RaiseIfRunFailed(encoder, "不能进行转换!\r\n");
    } catch (const Exception& e) {
        // Read from the track is read from the music.
        throw Exception(NamingUserFile(e.Message(), temporary.path, musicFile));
    }
}
