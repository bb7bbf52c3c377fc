#include "media/Operations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>

namespace {

std::string LowerExtension(const std::string& path) {
    // Same rule as ExtractFileExtLower: the part of the file name from its last "." on, lower-cased.
    std::string name =
        path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
    const auto notBlank = [](unsigned char c) { return c > 32; };
    name.erase(name.begin(), std::find_if(name.begin(), name.end(), notBlank));
    name.erase(std::find_if(name.rbegin(), name.rend(), notBlank).base(), name.end());
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

} // namespace

std::string ConvertBaseOptions() {
    return std::string("-c:a libmp3lame ") + " -b:a 128k -ar 44100" + " -c:v mpeg4  -b:v 320k";
}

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
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return mantissa + "E" + sign + exponent;
}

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
    std::string options = ApplyOutputExtension(ConvertBaseOptions(), LowerExtension(outputFile), frameSize);
    options += StreamTypePiece(streamType);
    if (length > 0)
        options += " -ss " + SecondsText(start) + " -t  " + SecondsText(length);
    return options + kQscalePiece;
}

std::string JoinOutputOptions(const std::string& outputFile, const std::string& frameSize, int64_t duration,
                              int32_t streamType) {
    std::string options = ApplyOutputExtension(ConvertBaseOptions(), LowerExtension(outputFile), frameSize,
                                               /*joinVariant=*/true);
    options += StreamTypePiece(streamType);
    if (duration > 0)
        options += " -ss 0 -t  " + SecondsText(duration);
    return options + kQscalePiece;
}
