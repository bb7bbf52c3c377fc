#pragma once

// The operations that make one output file out of existing media files with a single encoder task:
// convert (also extract and cut), join, and repeat to a length; and the option texts they hand the encoder.

#include "media/Probe.h"
#include "platform/vcl/UiServices.h"

#include <cstdint>
#include <string>
#include <vector>

class TFFEncoder;

// Which streams an output keeps.
inline constexpr int32_t kStreamAll = 0;
inline constexpr int32_t kStreamAudioOnly = 1; // " -vn "
inline constexpr int32_t kStreamVideoOnly = 2; // " -an "

// ---- Option texts -------------------------------------------------------------------------------------

// The base option text of convert and join.
std::string ConvertBaseOptions();

// A time for an option text, in seconds: up to 15 significant digits, no trailing zeros, "5E-5" below 0.0001,
// always with "." as decimal separator.
std::string SecondsText(int64_t microseconds);

// The picture size of a ".3gp" output, chosen by the width alone ("128:96" ... "1408:1152").
std::string Get3gpFrameSize(const TMultiMediaInfo& info);
std::string Get3gpFrameSize(int32_t width, int32_t height);

// The output-extension rule: ".flv" empties the text, ".3gp" and ".amr" replace it with their own (".3gp"
// with frameSize; joinVariant gives the join's spelling of it), anything else keeps baseText.
// extensionLower is the output's extension in lower case with its dot.
std::string ApplyOutputExtension(const std::string& baseText, const std::string& extensionLower,
                                 const std::string& frameSize, bool joinVariant = false);

// The stream type's piece: " -vn " for 1, " -an " for 2, nothing otherwise.
std::string StreamTypePiece(int32_t streamType);

// The last piece of every output option text.
inline constexpr const char* kQscalePiece = " -qscale 4 ";

// The complete output option texts of convert and join.
std::string ConvertOutputOptions(const std::string& outputFile, const std::string& frameSize, int64_t length,
                                 int64_t start, int32_t streamType);
std::string JoinOutputOptions(const std::string& outputFile, const std::string& frameSize, int64_t duration,
                              int32_t streamType);

// ---- One operation at a time per encoder -------------------------------------------------------------

// Marks the encoder busy from an operation's first step to its end, also between the runs of an operation
// that makes several, while the interface keeps processing events and a click can ask for another one.
// Taking a scope on a busy encoder throws Exception("Cannot ClearTasks while working.") before anything is
// touched. Every public operation takes one; the operations' calls to each other pass theirs on.
class TOperationScope {
public:
    explicit TOperationScope(TFFEncoder& encoder);
    ~TOperationScope();
    TOperationScope(const TOperationScope&) = delete;
    TOperationScope& operator=(const TOperationScope&) = delete;

    TFFEncoder& Encoder() const { return m_encoder; }
    static bool Busy(const TFFEncoder& encoder);
    // Throws the refusal a scope taken now would throw, and touches nothing: a request that needs the
    // encoder checks this before it asks the user for anything.
    static void RefuseWhileBusy(TFFEncoder& encoder);

private:
    // Boxes opened while the operation runs show above its progress window and never hold it back.
    TWorkUnderWay m_work;
    TFFEncoder& m_encoder;
};

// Closes the progress window when an operation ends, normally or by an exception.
struct TCloseProgressOnExit {
    TCloseProgressOnExit() = default;
    ~TCloseProgressOnExit();
    TCloseProgressOnExit(const TCloseProgressOnExit&) = delete;
    TCloseProgressOnExit& operator=(const TCloseProgressOnExit&) = delete;
};

// Throws Exception("输出文件不能与输入文件相同!\r\n" + output) when output names one of the inputs (the same
// file, also through another path or a link).
void RefuseOutputNamingAnInput(const std::string& output, const std::vector<std::string>& inputs);

// The number of copies of a source of sourceLength that reach targetLength (at least one). Throws when the
// source has no usable length or the count is beyond reason.
int32_t RepeatCount(int64_t targetLength, int64_t sourceLength, const std::string& source);

// Throws Exception("文件不是有效的多媒体文件!\r\n" + file) unless file is a media file.
void RequireMediaFile(TFFEncoder& encoder, const std::string& file);

// The most copies a repeat makes.
inline constexpr int64_t kMaxRepeatCount = 10000;

// ---- Operations ---------------------------------------------------------------------------------------
// Every failure is an Exception with the message shown to the user. An output takes its name only once it is
// complete: until then a file of that name stays as it was, and a run that fails or is stopped leaves it so
// and raises "不能进行转换!\r\n" + the reason.

// Converts source into output by the output's extension; keeps the streams streamType says; with length > 0
// only the stretch [start, start + length). With check the source is probed and tested first.
void ConvertMediaFile(TFFEncoder& encoder, const std::string& source, const std::string& output,
                      int64_t length, int64_t start, int32_t streamType, bool check);
void ConvertMediaFile(const TOperationScope& scope, const std::string& source, const std::string& output,
                      int64_t length, int64_t start, int32_t streamType, bool check);

// Joins files (at least one) in order into output, cut to duration when it is above 0. Raises "视频合成失败!"
// + output when the run leaves no output or an empty one.
void JoinMediaFiles(TFFEncoder& encoder, const std::vector<std::string>& files, const std::string& output,
                    int64_t duration, int32_t streamType, bool check);
void JoinMediaFiles(const TOperationScope& scope, const std::vector<std::string>& files,
                    const std::string& output, int64_t duration, int32_t streamType, bool check);

// Repeats source as often as needed to reach targetLength and cuts the join there. A sourceLength of 0 or
// less is taken from a probe of the source.
void RepeatMediaToLength(TFFEncoder& encoder, const std::string& source, const std::string& output,
                         int64_t targetLength, int64_t sourceLength, int32_t streamType, bool check);
void RepeatMediaToLength(const TOperationScope& scope, const std::string& source, const std::string& output,
                         int64_t targetLength, int64_t sourceLength, int32_t streamType, bool check);
