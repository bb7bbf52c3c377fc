#include "platform/ffmpeg/Transcoder.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FrameRate.h"
#include "platform/ffmpeg/FrameReadThread.h"
#include "platform/ffmpeg/ThreadName.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace encoder {

namespace {

const char* KindName(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return "video";
    case AVMEDIA_TYPE_AUDIO:
        return "audio";
    case AVMEDIA_TYPE_SUBTITLE:
        return "subtitle";
    case AVMEDIA_TYPE_ATTACHMENT:
        return "attachment";
    default:
        return "data";
    }
}

// The encoder of an output stream of that kind: the one named, or the container's default; nullptr when the
// container has no codec of that kind and none was named (the stream is then left out).
const AVCodec* ChooseEncoder(AVMediaType type, const std::string& name, const AVOutputFormat* format) {
    if (!name.empty()) {
        const AVCodec* codec = ff().avcodec_find_encoder_by_name(name.c_str());
        if (!codec || !ff().av_codec_is_encoder(codec))
            throw Exception("Unknown encoder '" + name + "'");
        if (codec->type != type)
            throw Exception("Encoder '" + name + "' is not an " + KindName(type) + " encoder");
        const int supported = ff().avformat_query_codec(format, codec->id, FF_COMPLIANCE_NORMAL);
        if (supported == 0)
            throw Exception("Codec '" + std::string(ff().avcodec_get_name(codec->id)) +
                            "' is not supported by the container '" + format->name + "'");
        return codec;
    }
    const AVCodecID id = type == AVMEDIA_TYPE_VIDEO ? format->video_codec : format->audio_codec;
    // An audio container's picture slot (cover art in an MP3) is not a video stream.
    if (id == AV_CODEC_ID_NONE || (type == AVMEDIA_TYPE_VIDEO && id == AV_CODEC_ID_PNG))
        return nullptr;
    const AVCodec* codec = ff().avcodec_find_encoder(id);
    if (!codec)
        throw Exception("Default encoder for format " + std::string(format->name) + " (codec " +
                        ff().avcodec_get_name(id) + ") is not available");
    return codec;
}

// A frame rate the encoder takes, written with terms small enough for every codec's time base.
AVRational ChooseFrameRate(const AVCodec* codec, AVRational rate) {
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{25, 1};
    if (codec->supported_framerates) {
        AVRational best = codec->supported_framerates[0];
        for (const AVRational* r = codec->supported_framerates; r->num != 0; ++r)
            if (std::fabs(av_q2d(*r) - av_q2d(rate)) < std::fabs(av_q2d(best) - av_q2d(rate)))
                best = *r;
        rate = best;
    }
    if (rate.num > 65535 || rate.den > 65535)
        rate = ff().av_d2q(av_q2d(rate), 65535);
    return rate;
}

// As the ffmpeg tool decides per container: one that stores a constant rate (MP4, 3GP) has every frame slot
// filled, by repeating a picture that stays shown; one that keeps each frame's own time (FLV, Matroska) takes
// the pictures as they come. AVI stores a constant rate, but its muxer fills a gap itself, with an empty
// frame that repeats the last picture.
bool StoresConstantRate(const AVOutputFormat* format) {
    return !(format->flags & AVFMT_VARIABLE_FPS) && std::string_view(format->name) != "avi";
}

PictureTurn TurnOf(const ProbedInput& input, int stream) {
    const ProbedStream* probed = input.Stream(stream);
    return probed ? probed->turn : PictureTurn{};
}

} // namespace

Transcoder::Transcoder(const TaskPlan& plan, const std::atomic<bool>* stop, Purpose purpose)
    : m_plan(plan), m_stop(stop), m_purpose(purpose) {
    if (m_plan.inputs.empty())
        throw Exception("The task has no input");
    m_muxer = std::make_unique<Muxer>(m_plan.outputFile);
    ChooseStreams();
    OpenEncoders();
    ComputeTotal();
}

Transcoder::~Transcoder() = default;

void Transcoder::ChooseStreams() {
    const OutputSettings& settings = m_plan.settings;
    const AVOutputFormat* format = m_muxer->Format();
    const auto disabled = [&](AVMediaType type) {
        return (type == AVMEDIA_TYPE_VIDEO && settings.noVideo) ||
               (type == AVMEDIA_TYPE_AUDIO && settings.noAudio) ||
               (type == AVMEDIA_TYPE_SUBTITLE && settings.noSubtitles);
    };
    const auto add = [&](int input, const ProbedStream& stream) {
        if (stream.type != AVMEDIA_TYPE_VIDEO && stream.type != AVMEDIA_TYPE_AUDIO)
            throw Exception("Stream #" + std::to_string(input) + ":" + std::to_string(stream.index) + " is " +
                            (stream.type == AVMEDIA_TYPE_ATTACHMENT
                                 ? "a picture attached to the file"
                                 : std::string("a ") + KindName(stream.type) + " stream") +
                            ": only audio and video streams can be written");
        const std::string& name =
            stream.type == AVMEDIA_TYPE_VIDEO ? settings.videoCodec : settings.audioCodec;
        if (!ChooseEncoder(stream.type, name, format)) {
            if (!settings.maps.empty())
                throw Exception("The container '" + std::string(format->name) + "' cannot hold " +
                                KindName(stream.type) + " (stream map #" + std::to_string(input) + ":" +
                                std::to_string(stream.index) + ")");
            return;
        }
        OutputStream output;
        output.type = stream.type;
        output.input = input;
        output.stream = stream.index;
        m_outputs.push_back(std::move(output));
    };

    if (!settings.maps.empty()) {
        for (const StreamMap& map : settings.maps) {
            if (map.input >= static_cast<int>(m_plan.inputs.size()))
                throw Exception("Invalid input file index: " + std::to_string(map.input));
            if (m_plan.join && map.input != 0)
                throw Exception("Stream map '" + map.text +
                                "': a join takes its streams from the first input");
            const ProbedInput& input = *m_plan.inputs[map.input];
            std::vector<const ProbedStream*> matched;
            int kindCount = 0;
            for (const ProbedStream& stream : input.streams) {
                if (map.stream >= 0) {
                    if (stream.index == map.stream)
                        matched.push_back(&stream);
                } else if (map.kind == AVMEDIA_TYPE_UNKNOWN) {
                    matched.push_back(&stream);
                } else if (stream.type == map.kind) {
                    if (map.kindIndex < 0 || map.kindIndex == kindCount)
                        matched.push_back(&stream);
                    ++kindCount;
                }
            }
            if (matched.empty())
                throw Exception("Stream map '" + map.text + "' matches no streams.");
            for (const ProbedStream* stream : matched)
                if (!disabled(stream->type) && (map.stream >= 0 || stream->type == AVMEDIA_TYPE_VIDEO ||
                                                stream->type == AVMEDIA_TYPE_AUDIO))
                    add(map.input, *stream);
        }
    } else {
        // As the ffmpeg tool: one video and one audio stream, each the best of the first input that has one.
        const size_t searched = m_plan.join ? 1 : m_plan.inputs.size();
        for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            if (disabled(type))
                continue;
            for (size_t i = 0; i < searched; ++i) {
                const int best = m_plan.inputs[i]->BestStream(type);
                if (best >= 0) {
                    add(static_cast<int>(i), *m_plan.inputs[i]->Stream(best));
                    break;
                }
            }
        }
    }
    if (m_outputs.empty())
        throw Exception("Output file '" + m_plan.outputFile + "' would contain no stream");
    if (m_plan.join) {
        int videos = 0;
        int audios = 0;
        for (const OutputStream& output : m_outputs)
            (output.type == AVMEDIA_TYPE_VIDEO ? videos : audios)++;
        if (videos > 1 || audios > 1)
            throw Exception("A join writes at most one video and one audio stream");
    }
}

void Transcoder::OpenEncoders() {
    const OutputSettings& settings = m_plan.settings;
    const AVOutputFormat* format = m_muxer->Format();
    const int64_t endUs = settings.durationUs >= 0 ? settings.startUs + settings.durationUs : -1;
    const bool hasVideo = std::any_of(m_outputs.begin(), m_outputs.end(), [](const OutputStream& output) {
        return output.type == AVMEDIA_TYPE_VIDEO;
    });
    for (OutputStream& output : m_outputs) {
        const ProbedStream& stream = *m_plan.inputs[output.input]->Stream(output.stream);
        if (output.type == AVMEDIA_TYPE_AUDIO) {
            AudioSettings audio;
            audio.codec = ChooseEncoder(AVMEDIA_TYPE_AUDIO, settings.audioCodec, format);
            audio.bitRate = settings.audioBitRate;
            audio.sampleRate = settings.sampleRate;
            audio.channels = settings.channels;
            audio.qscale = settings.audioQscale;
            audio.containerRates = ContainerSampleRates(format, audio.codec->id);
            audio.containerName = format->name;
            audio.startUs = settings.startUs;
            audio.endUs = endUs;
            // Beside a picture the sound's encoder gets a thread of its own and runs alongside the
            // picture's; alone it would only wait for the decoding.
            audio.ownThread = hasVideo && m_plan.pipelined;
            output.audio = std::make_unique<AudioEncoder>(*m_muxer, audio, *stream.parameters);
        } else {
            VideoSettings video;
            video.codec = ChooseEncoder(AVMEDIA_TYPE_VIDEO, settings.videoCodec, format);
            video.bitRate = settings.videoBitRate;
            video.width = settings.width;
            video.height = settings.height;
            video.filter = settings.videoFilter;
            video.qscale = settings.videoQscale;
            video.frameRate = ChooseFrameRate(video.codec, OutputFrameRate(output));
            video.constantRate = StoresConstantRate(format);
            video.turn = stream.turn;
            video.startUs = settings.startUs;
            video.endUs = endUs;
            video.ownThread = m_plan.pipelined;
            output.video = std::make_unique<VideoEncoder>(*m_muxer, video, *stream.parameters);
        }
    }
}

// The input stream's own rate. A join runs at the fastest rate among its parts, so that none of them loses
// pictures to a slower one.
AVRational Transcoder::OutputFrameRate(const OutputStream& output) {
    AVRational rate = PictureRate(*m_plan.inputs[output.input], output.stream);
    if (!m_plan.join)
        return rate;
    for (size_t i = 1; i < m_plan.inputs.size(); ++i) {
        const ProbedInput& input = *m_plan.inputs[i];
        const int best = input.BestStream(AVMEDIA_TYPE_VIDEO);
        if (best < 0)
            continue;
        const AVRational part = PictureRate(input, best);
        if (part.num > 0 && part.den > 0 && (rate.num <= 0 || rate.den <= 0 || av_q2d(part) > av_q2d(rate)))
            rate = part;
    }
    return rate;
}

// The rate a video stream's pictures need. A check takes the container's word; a run learns it from the
// pictures' time stamps, within the output's window when a stretch is cut out.
AVRational Transcoder::PictureRate(const ProbedInput& input, int stream) {
    const AVRational reported = input.Stream(stream)->frameRate;
    if (m_purpose == Purpose::Check || input.IsWaveInput())
        return reported;
    for (const LearntRate& learnt : m_learntRates)
        if (learnt.fileName == input.fileName && learnt.stream == stream)
            return learnt.rate;
    // A join's window lies on the joined timeline; a single input's is on its own.
    const OutputSettings& settings = m_plan.settings;
    const int64_t fromUs = m_plan.join ? 0 : settings.startUs;
    const int64_t toUs = m_plan.join || settings.durationUs < 0 ? INT64_MAX : fromUs + settings.durationUs;
    std::vector<int64_t> times = ReadPictureTimes(input, stream, m_stop, fromUs, toUs);
    for (int64_t& time : times)
        time -= fromUs;
    LearntRate learnt;
    learnt.fileName = input.fileName;
    learnt.stream = stream;
    learnt.rate = RateKeepingEveryPicture(reported, times);
    m_learntRates.push_back(learnt);
    return learnt.rate;
}

void Transcoder::ComputeTotal() {
    int64_t total = 0;
    if (m_plan.join) {
        for (const auto& input : m_plan.inputs) {
            if (input->durationUs < 0) {
                m_totalUs = -1;
                return;
            }
            total += input->durationUs;
        }
    } else {
        for (const OutputStream& output : m_outputs) {
            const ProbedInput& input = *m_plan.inputs[output.input];
            if (input.durationUs < 0) {
                m_totalUs = -1;
                return;
            }
            total = std::max(total, input.durationUs);
        }
    }
    const OutputSettings& settings = m_plan.settings;
    total = std::max<int64_t>(0, total - settings.startUs);
    if (settings.durationUs >= 0)
        total = std::min(total, settings.durationUs);
    m_totalUs = total;
}

void Transcoder::HaltEncoders() {
    for (OutputStream& output : m_outputs) {
        if (output.audio)
            output.audio->Halt();
        else
            output.video->Halt();
    }
}

void Transcoder::ThrowIfStopped() const {
    // The readers see a stop too, but frames they have read ahead would still be filtered and encoded.
    if (m_stop && m_stop->load(std::memory_order_relaxed))
        throw StopRequested{};
}

std::unique_ptr<FrameSource> Transcoder::OpenSource(const ProbedInput& input, const std::vector<int>& streams,
                                                    int64_t seekUs) {
    std::unique_ptr<FrameSource> source;
    {
        const ScopedThreadName poolName("tunelay-decode"); // the decoders' own threads
        source = OpenFrameSource(input, streams, m_stop);
    }
    if (seekUs > 0)
        source->SeekBefore(seekUs);
    // A wave input is read where it always is: its handler is the caller's code, called on the run's thread.
    if (!m_plan.pipelined || input.IsWaveInput())
        return source;
    // Two frames ahead keep the decoder busy while the run's thread filters and converts; each picture queued
    // costs its size in memory (1.4 MB at 720p), and more do not make the run faster.
    return std::make_unique<FrameReadThread>(std::move(source), 2, "tunelay-read");
}

bool Transcoder::AllDone() const {
    for (const OutputStream& output : m_outputs)
        if (output.audio ? !output.audio->Done() : !output.video->Done())
            return false;
    return true;
}

TranscodeProgress Transcoder::Progress() const {
    TranscodeProgress progress;
    progress.bytes = m_muxer->BytesWritten();
    progress.timeUs = m_muxer->TimeWrittenUs();
    for (const OutputStream& output : m_outputs) {
        if (output.video) {
            progress.frames += output.video->FramesWritten();
            progress.quality = output.video->Quality();
        }
    }
    return progress;
}

void Transcoder::Deliver(OutputStream& output, SourceFrame& frame, const ProbedInput& input, int64_t offsetUs,
                         bool last, const PictureTurn& turn) {
    const int64_t timeUs = offsetUs + frame.timeUs;
    ++output.framesIn;
    output.inEndUs = std::max(output.inEndUs, timeUs + frame.durationUs);
    if (output.audio) {
        // A time stamp beyond the input's length is damaged.
        output.audio->Push(frame.frame.get(), timeUs, offsetUs,
                           input.durationUs > 0 ? offsetUs + input.durationUs : -1);
        return;
    }
    if (last) {
        output.video->Push(frame.frame.get(), timeUs, frame.durationUs, turn);
        return;
    }
    FramePtr copy(ff().av_frame_clone(frame.frame.get()));
    if (!copy)
        throw Exception("Out of memory");
    output.video->Push(copy.get(), timeUs, frame.durationUs, turn);
}

void Transcoder::Run(const std::function<void()>& tick) {
    try {
        m_muxer->Open();
        if (m_plan.join)
            RunJoined(tick);
        else
            RunSideBySide(tick);
        for (OutputStream& output : m_outputs) {
            if (output.audio)
                output.audio->Finish();
            else
                output.video->Finish();
        }
        RefuseMissingStreams();
        m_muxer->Finish();
    } catch (...) {
        // Stopped or failed: what was written is dropped, and a file at the output's name stays as it was.
        HaltEncoders();
        m_muxer->Abandon();
        throw;
    }
}

// A stream the task chose that got nothing (a cut whose window holds no picture of a file that has one) is a
// failure, not a file without it. A file that got nothing at all is refused by the muxer, in its own words.
void Transcoder::RefuseMissingStreams() const {
    if (m_muxer->PacketsWritten() == 0)
        return;
    const OutputSettings& settings = m_plan.settings;
    const bool window = settings.startUs > 0 || settings.durationUs >= 0;
    // OpenEncoders added the outputs' streams to the muxer in their order.
    for (size_t i = 0; i < m_outputs.size(); ++i) {
        if (m_muxer->PacketsWritten(static_cast<int>(i)) > 0)
            continue;
        const OutputStream& output = m_outputs[i];
        const bool video = output.type == AVMEDIA_TYPE_VIDEO;
        const std::string what = video ? "picture" : "sound";
        const std::string source =
            m_plan.join ? "the files joined" : "'" + m_plan.inputs[output.input]->fileName + "'";
        std::string why;
        if (!m_plan.join && window && output.framesIn > 0 && output.inEndUs <= settings.startUs) {
            char end[32];
            std::snprintf(end, sizeof end, "%.3f", static_cast<double>(output.inEndUs) / 1e6);
            why = "the " + what + " of " + source + " ends at " + end + " s, before the chosen time window";
        } else {
            why = source + (m_plan.join ? " give no " : " gives no ") + what +
                  (window ? " in the chosen time window" : "");
        }
        throw Exception("Output file '" + m_plan.outputFile + "' would have no " + KindName(output.type) +
                        ": " + why);
    }
}

void Transcoder::RunSideBySide(const std::function<void()>& tick) {
    struct Source {
        int input = 0;
        std::unique_ptr<FrameSource> reader;
        int64_t lastUs = 0;
        bool ended = false;
    };
    std::vector<Source> sources;
    for (size_t i = 0; i < m_plan.inputs.size(); ++i) {
        std::vector<int> streams;
        for (const OutputStream& output : m_outputs)
            if (output.input == static_cast<int>(i) &&
                std::find(streams.begin(), streams.end(), output.stream) == streams.end())
                streams.push_back(output.stream);
        if (streams.empty())
            continue;
        Source source;
        source.input = static_cast<int>(i);
        // Decoding resumes a second early so that audio decoders have settled by the window's start.
        const int64_t startUs = m_plan.settings.startUs;
        source.reader = OpenSource(*m_plan.inputs[i], streams, startUs > 1000000 ? startUs - 1000000 : 0);
        sources.push_back(std::move(source));
    }

    SourceFrame frame;
    while (!AllDone()) {
        ThrowIfStopped();
        // Read the input that is furthest behind, so that the streams reach the muxer side by side.
        Source* next = nullptr;
        for (Source& source : sources)
            if (!source.ended && (!next || source.lastUs < next->lastUs))
                next = &source;
        if (!next)
            break;
        if (!next->reader->Read(frame)) {
            next->ended = true;
            next->reader.reset();
            for (OutputStream& output : m_outputs) {
                if (output.input != next->input)
                    continue;
                if (output.audio)
                    output.audio->EndPart();
                else
                    output.video->EndPart();
            }
            continue;
        }
        next->lastUs = frame.timeUs;
        OutputStream* lastConsumer = nullptr;
        for (OutputStream& output : m_outputs)
            if (output.input == next->input && output.stream == frame.stream)
                lastConsumer = &output;
        const PictureTurn turn = TurnOf(*m_plan.inputs[next->input], frame.stream);
        for (OutputStream& output : m_outputs)
            if (output.input == next->input && output.stream == frame.stream)
                Deliver(output, frame, *m_plan.inputs[next->input], 0, &output == lastConsumer, turn);
        tick();
    }
}

void Transcoder::RunJoined(const std::function<void()>& tick) {
    int64_t offsetUs = 0;
    SourceFrame frame;
    for (size_t i = 0; i < m_plan.inputs.size() && !AllDone(); ++i) {
        const ProbedInput& input = *m_plan.inputs[i];
        // The first input's chosen streams, and the best stream of the same kind of each later input.
        std::vector<int> streamOf(m_outputs.size(), -1);
        std::vector<int> streams;
        for (size_t o = 0; o < m_outputs.size(); ++o) {
            streamOf[o] = i == 0 ? m_outputs[o].stream : input.BestStream(m_outputs[o].type);
            if (streamOf[o] >= 0 && std::find(streams.begin(), streams.end(), streamOf[o]) == streams.end())
                streams.push_back(streamOf[o]);
        }
        bool decoded = false;
        if (!streams.empty()) {
            std::unique_ptr<FrameSource> reader = OpenSource(input, streams, 0);
            while (!AllDone()) {
                ThrowIfStopped();
                if (!reader->Read(frame))
                    break;
                decoded = true;
                size_t lastConsumer = m_outputs.size();
                for (size_t o = 0; o < m_outputs.size(); ++o)
                    if (streamOf[o] == frame.stream)
                        lastConsumer = o;
                const PictureTurn turn = TurnOf(input, frame.stream);
                for (size_t o = 0; o < m_outputs.size(); ++o)
                    if (streamOf[o] == frame.stream)
                        Deliver(m_outputs[o], frame, input, offsetUs, o == lastConsumer, turn);
                tick();
            }
        }
        // The part ends where its longest stream ends; a shorter sound is filled with silence, so that sound
        // and picture of the next part start together.
        int64_t endUs = offsetUs;
        for (OutputStream& output : m_outputs) {
            if (output.audio) {
                output.audio->EndPart();
                endUs = std::max(endUs, output.audio->EndUs());
            } else {
                output.video->EndPart();
                endUs = std::max(endUs, output.video->EndUs());
            }
        }
        if (!decoded && input.durationUs > 0)
            endUs = std::max(endUs, offsetUs + input.durationUs);
        for (OutputStream& output : m_outputs)
            if (output.audio)
                output.audio->PadTo(endUs);
        offsetUs = endUs;
    }
}

} // namespace encoder
