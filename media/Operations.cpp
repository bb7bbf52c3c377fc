/*
 * Builds the option texts handed to the encoder and runs convert, join and repeat as one encoder
 * task each. Each public operation takes a TOperationScope that holds the encoder, then calls the
 * scope overload. That overload checks the inputs, refuses an output that names an input, adds the
 * inputs to task 0, sets the output options, starts the run and waits for it. Any failure is
 * raised with the encoder's own text. Repeat works out a copy count and hands the list to join
 * under the same scope, so the encoder stays held across both. A TCloseProgressOnExit is declared
 * only after the checks, so the progress window closes however the run ends.
 */
#include "media/Operations.h"

#include "media/EncoderRun.h"
#include "media/Files.h"
#include "media/qvProgress.h"
#include "platform/core/Exception.h"
#include "platform/ffmpeg/FFEncoder.h"
#include "platform/os/SameFile.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string ConvertBaseOptions() {
    return std::string("-c:a libmp3lame ") + " -b:a 128k -ar 44100" + " -c:v mpeg4  -b:v 320k";
}

// Long double keeps every microsecond count of up to 15 digits exact. For example, 1500000 gives
// "1.5" and 50 gives "5e-05", which is rewritten below.
std::string SecondsText(int64_t microseconds) {
    const long double seconds = static_cast<long double>(microseconds) / 1000000.0L;
    char text[64];
    // General format: fixed notation unless the exponent is below -4 (or reaches the precision), trailing
    // zeros dropped. to_chars never looks at the locale.
    const auto result = std::to_chars(text, text + sizeof text, seconds, std::chars_format::general, 15);
    std::string s(text, result.ptr);
    const auto e = s.find('e');
    if (e == std::string::npos)
        return s;
    // "5e-05" becomes "5E-5": capital E, the sign only when negative, no leading zeros in the exponent.
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    std::string sign;
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) {
        if (exponent[0] == '-')
            sign = "-";
        exponent.erase(0, 1);
    }
    // Leading zeros are stripped but one digit is always kept. "05" becomes "5", and "00" finds no
    // non-zero digit, so min(npos, 1) erases one character and leaves "0".
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + sign + exponent;
}

// The height plays no part. A width of 200 gives "352:288", anything above 704 gives the largest
// size, and a width of 0 (no video probed) gives "128:96".
std::string Get3gpFrameSize(int32_t width, int32_t /*height*/) {
    if (width <= 128)
        return "128:96";
    if (width <= 176)
        return "176:144";
    if (width <= 352)
        return "352:288";
    if (width <= 704)
        return "704:576";
    return "1408:1152";
}

std::string ApplyOutputExtension(const std::string& baseText, const std::string& extensionLower,
                                 const std::string& frameSize, bool joinVariant) {
    if (extensionLower == ".flv")
        return "";
    // The join spelling differs from the convert spelling only in the spaces before "-vf".
    if (extensionLower == ".3gp")
        return std::string(joinVariant ? "-ac 1 -ar 8000 -b:a 12.2k   -vf "
                                       : "-ac 1 -ar 8000 -b:a 12.2k -vf ") +
               "\"" + "scale=" + frameSize + "\"" + " -sn ";
    if (extensionLower == ".amr")
        return "-ac 1 -ar 8000 -b:a 12.2k ";
    return baseText;
}

std::string StreamTypePiece(int32_t streamType) {
    switch (streamType) {
    case kStreamAudioOnly:
        return " -vn ";
    case kStreamVideoOnly:
        return " -an ";
    default:
        return "";
    }
}

std::string ConvertOutputOptions(const std::string& outputFile, const std::string& frameSize, int64_t length,
                                 int64_t start, int32_t streamType) {
    std::string options =
        ApplyOutputExtension(ConvertBaseOptions(), ExtractFileExtLower(outputFile), frameSize);
    options += StreamTypePiece(streamType);
    // Start and length are written only when length is above 0, so a start without a length is
    // ignored. For example, start 2000000 and length 1500000 append " -ss 2 -t  1.5".
    if (length > 0)
        options += " -ss " + SecondsText(start) + " -t  " + SecondsText(length);
    // The qscale piece is appended in every case, including ".flv", whose extension text was
    // emptied.
    return options + kQscalePiece;
}

std::string JoinOutputOptions(const std::string& outputFile, const std::string& frameSize, int64_t duration,
                              int32_t streamType) {
    std::string options =
        ApplyOutputExtension(ConvertBaseOptions(), ExtractFileExtLower(outputFile), frameSize,
                             /*joinVariant=*/true);
    options += StreamTypePiece(streamType);
    // A join is always cut from the beginning of the joined stream.
    if (duration > 0)
        options += " -ss 0 -t  " + SecondsText(duration);
    return options + kQscalePiece;
}

std::string Get3gpFrameSize(const TMultiMediaInfo& info) {
    return Get3gpFrameSize(info.Width, info.Height);
}

// ---- One operation at a time per encoder -------------------------------------------------------------

namespace {

[[noreturn]] void RaiseWithEncoderText(TFFEncoder& encoder, const std::string& message) {
    throw Exception(message + encoder.LastErrorText());
}

// kStreamAll requires neither stream here. Join checks that case itself against its first file.
void CheckStreamType(const TMultiMediaInfo& info, int32_t streamType, const std::string& file) {
    if (streamType == kStreamAudioOnly && !info.HasAudio)
        throw Exception("文件中不包含音频!\r\n" + file);
    if (streamType == kStreamVideoOnly && !info.HasVideo)
        throw Exception("文件中不包含视频!\r\n" + file);
}

// The checks of an operation's input: a media file that has the streams the output keeps. Its probe goes to
// info.
void CheckInput(TFFEncoder& encoder, const std::string& file, int32_t streamType, TMultiMediaInfo& info) {
    RequireMediaFile(encoder, file);
    GetMultiMediaInfo(encoder, file, info);
    CheckStreamType(info, streamType, file);
}

} // namespace

// If Hold throws, the constructor never completes, so the destructor does not run and Release is
// not called for an encoder that was never taken.
TOperationScope::TOperationScope(TFFEncoder& encoder) : m_encoder(encoder) {
    m_encoder.Hold();
}

TOperationScope::~TOperationScope() {
    m_encoder.Release();
}

bool TOperationScope::Busy(const TFFEncoder& encoder) {
    return encoder.Busy();
}

void TOperationScope::RefuseWhileBusy(TFFEncoder& encoder) {
    // Taking the encoder fails with its own refusal while it is busy; otherwise it is given back at once.
    encoder.Hold();
    encoder.Release();
}

TCloseProgressOnExit::~TCloseProgressOnExit() {
    try {
        CloseProgress();
    } catch (...) {
        // Closing the window must never take the place of the operation's own outcome.
    }
}

// Inputs are compared in order, and the first one that leads to the same file as the output raises
// the error.
void RefuseOutputNamingAnInput(const std::string& output, const std::vector<std::string>& inputs) {
    for (const auto& input : inputs)
        if (os::NamesLeadToSameFile(output, input))
            throw Exception("输出文件不能与输入文件相同!\r\n" + output);
}

void RequireMediaFile(TFFEncoder& encoder, const std::string& file) {
    if (!IsMediaFile(encoder, file))
        throw Exception("文件不是有效的多媒体文件!\r\n" + file);
}

// Ceiling division with a floor of one copy. A target of 25 s over a 10 s source gives 2, and 2 ×
// 10 < 25 raises it to 3. A target of 0 gives 0, which becomes 1.
int32_t RepeatCount(int64_t targetLength, int64_t sourceLength, const std::string& source) {
    if (sourceLength <= 0)
        throw Exception("文件的时长无法确定!\r\n" + source);
    int64_t count = targetLength / sourceLength;
    if (count * sourceLength < targetLength)
        ++count;
    if (count < 1)
        count = 1;
    // More than kMaxRepeatCount copies are refused instead of building a huge input list.
    if (count > kMaxRepeatCount)
        throw Exception("文件需要重复的次数过多!\r\n" + source);
    return static_cast<int32_t>(count);
}

// ---- Operations ---------------------------------------------------------------------------------------

void ConvertMediaFile(TFFEncoder& encoder, const std::string& source, const std::string& output,
                      int64_t length, int64_t start, int32_t streamType, bool check) {
    TOperationScope scope(encoder);
    ConvertMediaFile(scope, source, output, length, start, streamType, check);
}

void ConvertMediaFile(const TOperationScope& scope, const std::string& source, const std::string& output,
                      int64_t length, int64_t start, int32_t streamType, bool check) {
    TFFEncoder& encoder = scope.Encoder();
    // Without check, info stays as constructed, so a ".3gp" output gets the frame size of the
    // default width.
    TMultiMediaInfo info;
    if (check)
        CheckInput(encoder, source, streamType, info);
    // Here the output is compared with the input only after the probe; join compares before
    // probing.
    RefuseOutputNamingAnInput(output, {source});

    TCloseProgressOnExit closeProgress;
    TInputOptions input;
    InitInputOptions(input);
    // A negative task index means the source could not be opened as an input.
    const int task = encoder.AddTask(source, input);
    if (task < 0)
        RaiseWithEncoderText(encoder, "文件打开失败!\r\n");

    TOutputOptions options;
    InitOutputOptions(options);
    options.Options = ConvertOutputOptions(output, Get3gpFrameSize(info), length, start, streamType);
    SetTaskOutput(encoder, task, output, options, "不能进行转换!\r\n");
    StartAndWait(encoder);
    RaiseIfRunFailed(encoder, "不能进行转换!\r\n");
}

void JoinMediaFiles(TFFEncoder& encoder, const std::vector<std::string>& files, const std::string& output,
                    int64_t duration, int32_t streamType, bool check) {
    TOperationScope scope(encoder);
    JoinMediaFiles(scope, files, output, duration, streamType, check);
}

void JoinMediaFiles(const TOperationScope& scope, const std::vector<std::string>& files,
                    const std::string& output, int64_t duration, int32_t streamType, bool check) {
    TFFEncoder& encoder = scope.Encoder();
    // An empty list is refused before anything is probed or added.
    if (files.empty())
        throw Exception("不能进行转换!\r\n");
    RefuseOutputNamingAnInput(output, files);

    TMultiMediaInfo reference;
    TMultiMediaInfo current;
    if (check) {
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string& file = files[i];
            RequireMediaFile(encoder, file);
            GetMultiMediaInfo(encoder, file, current);
            // The first file is the reference. With kStreamAll, every later file must carry each
            // stream kind the first one has; extra streams are allowed.
            if (i == 0) {
                reference = current;
            } else if (streamType == kStreamAll) {
                if (reference.HasAudio && !current.HasAudio)
                    throw Exception("文件中不包含音频!\r\n" + file);
                if (reference.HasVideo && !current.HasVideo)
                    throw Exception("文件中不包含视频!\r\n" + file);
            }
            CheckStreamType(current, streamType, file);
        }
    }

    TCloseProgressOnExit closeProgress;
    for (const auto& file : files) {
        TInputOptions input;
        InitInputOptions(input);
        // The first file creates task 0 when the encoder has no tasks, and every later file
        // becomes another input of task 0.
        const int result =
            encoder.TaskCount() == 0 ? encoder.AddTask(file, input) : encoder.AddInput(0, file, input);
        if (result < 0)
            RaiseWithEncoderText(encoder, "文件打开失败!\r\n");
    }

    TOutputOptions options;
    InitOutputOptions(options);
    // current holds the last file probed, or stays as constructed without check, so the ".3gp"
    // frame size follows that file.
    options.Options = JoinOutputOptions(output, Get3gpFrameSize(current), duration, streamType);
    // A single file is passed with Join off and is converted with the join's option text.
    options.Join = files.size() > 1;
    SetTaskOutput(encoder, 0, output, options, "不能进行转换!\r\n");
    StartAndWait(encoder);
    RaiseIfRunFailed(encoder, "不能进行转换!\r\n");

    std::error_code ec;
    // The error_code form makes an unreadable path count as missing instead of throwing from
    // exists.
    if (!fs::exists(fs::path(output), ec) || GetFileSize64(output) == 0)
        throw Exception("视频合成失败!" + output);
}

void RepeatMediaToLength(TFFEncoder& encoder, const std::string& source, const std::string& output,
                         int64_t targetLength, int64_t sourceLength, int32_t streamType, bool check) {
    TOperationScope scope(encoder);
    RepeatMediaToLength(scope, source, output, targetLength, sourceLength, streamType, check);
}

void RepeatMediaToLength(const TOperationScope& scope, const std::string& source, const std::string& output,
                         int64_t targetLength, int64_t sourceLength, int32_t streamType, bool check) {
    TFFEncoder& encoder = scope.Encoder();
    if (check) {
        TMultiMediaInfo info;
        CheckInput(encoder, source, streamType, info);
        // The probe's duration is used only when the caller gave no length. If that duration is
        // also 0 or less, the block below probes a second time.
        if (sourceLength <= 0)
            sourceLength = info.Duration;
    }
    if (sourceLength <= 0) {
        TMultiMediaInfo info;
        GetMultiMediaInfo(encoder, source, info);
        sourceLength = info.Duration;
    }
    const int32_t count = RepeatCount(targetLength, sourceLength, source);
    // The copies all carry the same name. The join runs with check off because the source was
    // checked here, or checking was not asked for, and it shares this scope so the encoder is
    // never released between the steps.
    const std::vector<std::string> copies(static_cast<size_t>(count), source);
    JoinMediaFiles(scope, copies, output, targetLength, streamType, false);
}
