#pragma once

// The operations that make one output file out of existing media files with a single encoder task:
// convert (also extract and cut), join, and repeat to a length; and the option texts they hand the encoder.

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
