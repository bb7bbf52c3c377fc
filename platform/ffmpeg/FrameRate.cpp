#include "platform/ffmpeg/FrameRate.h"

#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFmpegLoader.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace encoder {

int64_t FrameSlot(int64_t timeUs, AVRational rate) {
    const double slots = static_cast<double>(timeUs) * rate.num / (static_cast<double>(rate.den) * 1e6);
    return static_cast<int64_t>(std::ceil(slots - 0.5 - 1e-9));
}

namespace {

// An MP4 or MOV file lists every sample in its index, which the demuxer has read on opening: no need to read
// the stream. The index gives decoding times; shifted to start where the pictures start, they are spaced as
// the pictures are. A fragmented file, or one whose edit list leaves samples out, is read as any other.
bool ReadIndexTimes(const AVFormatContext* context, AVStream* stream, std::vector<int64_t>& times) {
    if (std::string_view(context->iformat->name).rfind("mov,", 0) != 0)
        return false;
    const int count = ff().avformat_index_get_entries_count(stream);
    if (stream->nb_frames <= 0 || count < stream->nb_frames)
        return false;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = ff().avformat_index_get_entry(stream, i);
        if (entry && !(entry->flags & AVINDEX_DISCARD_FRAME))
            times.push_back(entry->timestamp);
    }
    if (times.empty())
        return false;
    std::sort(times.begin(), times.end());
    if (stream->start_time != AV_NOPTS_VALUE) {
        const int64_t shift = stream->start_time - times.front();
        for (int64_t& time : times)
            time += shift;
    }
    return true;
}

// A stretch's pictures come out of the decoder up to this long after the packets that end it.
constexpr int64_t kReorderUs = 2000000;

// The time stamps of the stream's packets from the start to the end of a stretch (in the stream's time base;
// a file is read from a point before the start when it can seek there); the other streams are skipped by the
// demuxer, nothing is decoded.
void ReadPacketTimes(AVFormatContext* context, int stream, int64_t fromUs, int64_t toUs,
                     std::vector<int64_t>& times, const std::atomic<bool>* stop) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
        context->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream* st = context->streams[stream];
    const int64_t startUs = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    if (fromUs > kReorderUs) {
        // A failed seek only costs time: the file is then read from its start.
        const int64_t target = startUs + fromUs - kReorderUs;
        ff().avformat_seek_file(context, -1, INT64_MIN, target, target, 0);
    }
    const int64_t last = toUs < INT64_MAX - startUs - kReorderUs
                             ? ff().av_rescale_q(startUs + toUs + kReorderUs, AV_TIME_BASE_Q, st->time_base)
                             : INT64_MAX;
    PacketPtr packet(ff().av_packet_alloc());
    if (!packet)
        throw Exception("Out of memory");
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            throw StopRequested{};
        if (ff().av_read_frame(context, packet.get()) < 0) {
            if (stop && stop->load())
                throw StopRequested{};
            return;
        }
        if (packet->stream_index == stream && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
            const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (time != AV_NOPTS_VALUE)
                times.push_back(time);
            if (time != AV_NOPTS_VALUE && time > last) {
                ff().av_packet_unref(packet.get());
                return;
            }
        }
        ff().av_packet_unref(packet.get());
    }
}

// How the pictures fare at a rate: the pictures lost to a slot already taken, told apart by whether they
// follow the previous picture by less than half a slot, and how far the pictures stand from their
// slots, apart from an offset common to all (the variance, in square microseconds).
struct Fit {
    int64_t lost = 0;
    int64_t strays = 0;
    double spread = 0;
};

Fit FitOf(AVRational rate, const std::vector<int64_t>& timesUs) {
    const double slotUs = 1e6 * rate.den / rate.num;
    Fit fit;
    double sum = 0;
    double sumOfSquares = 0;
    int64_t lastSlot = 0;
    for (size_t i = 0; i < timesUs.size(); ++i) {
        const int64_t slot = FrameSlot(timesUs[i], rate);
        const double residual = static_cast<double>(timesUs[i]) - static_cast<double>(slot) * slotUs;
        sum += residual;
        sumOfSquares += residual * residual;
        if (i > 0 && slot <= lastSlot) {
            if (static_cast<double>(timesUs[i] - timesUs[i - 1]) < slotUs / 2)
                ++fit.strays;
            else
                ++fit.lost;
        }
        lastSlot = i > 0 ? std::max(lastSlot, slot) : slot;
    }
    const double count = static_cast<double>(timesUs.size());
    fit.spread = sumOfSquares / count - (sum / count) * (sum / count);
    return fit;
}

bool KeepsEveryPicture(const Fit& fit, size_t pictures) {
    return fit.lost == 0 && fit.strays <= std::max<int64_t>(1, static_cast<int64_t>(pictures / 100));
}

bool IsValid(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

// The common rates, slowest first; within a group, rates so close that only a long clip tells them apart.
const std::vector<std::vector<AVRational>>& CommonRates() {
    static const std::vector<std::vector<AVRational>> rates = {{{24000, 1001}, {24, 1}},
                                                               {{25, 1}},
                                                               {{30000, 1001}, {30, 1}},
                                                               {{50, 1}},
                                                               {{60000, 1001}, {60, 1}},
                                                               {{100, 1}},
                                                               {{120, 1}},
                                                               {{240, 1}}};
    return rates;
}

} // namespace

std::vector<int64_t> ReadPictureTimes(const ProbedInput& input, int stream, const std::atomic<bool>* stop,
                                      int64_t fromUs, int64_t toUs) {
    FormatInputPtr context = OpenFormat(input, stop);
    std::vector<int64_t> read;
    if (stream < 0 || stream >= static_cast<int>(context->nb_streams))
        return read;
    AVStream* st = context->streams[stream];
    if (!ReadIndexTimes(context.get(), st, read))
        ReadPacketTimes(context.get(), stream, fromUs, toUs, read, stop);
    // On the timeline the decoded pictures are put on: from the input's first time stamp.
    const int64_t startUs = context->start_time != AV_NOPTS_VALUE ? context->start_time : 0;
    std::vector<int64_t> times;
    for (int64_t time : read) {
        time = ff().av_rescale_q(time, st->time_base, AV_TIME_BASE_Q) - startUs;
        if (time >= fromUs && time < toUs)
            times.push_back(time);
    }
    std::sort(times.begin(), times.end());
    return times;
}

AVRational RateKeepingEveryPicture(AVRational reported, const std::vector<int64_t>& timesUs) {
    if (timesUs.size() < 2)
        return reported;
    // Failing every rate, the one that loses the fewest pictures; on a tie the reported rate, or the slower.
    AVRational fewest = reported;
    int64_t fewestLost = INT64_MAX;
    if (IsValid(reported)) {
        const Fit fit = FitOf(reported, timesUs);
        if (KeepsEveryPicture(fit, timesUs.size()))
            return reported;
        fewestLost = fit.lost + fit.strays;
    }
    for (const std::vector<AVRational>& group : CommonRates()) {
        const AVRational* chosen = nullptr;
        double chosenSpread = 0;
        for (const AVRational& rate : group) {
            const Fit fit = FitOf(rate, timesUs);
            // Of two close rates that both keep every picture, the one whose slots the pictures follow:
            // the other drifts away from them over the clip.
            if (KeepsEveryPicture(fit, timesUs.size()) && (!chosen || fit.spread < chosenSpread)) {
                chosen = &rate;
                chosenSpread = fit.spread;
            }
            if (fit.lost + fit.strays < fewestLost) {
                fewest = rate;
                fewestLost = fit.lost + fit.strays;
            }
        }
        if (chosen)
            return *chosen;
    }
    return fewest;
}

} // namespace encoder
