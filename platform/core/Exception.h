#pragma once

#include <stdexcept>
#include <string>

// The one failure type of the program. The message is the user-facing UTF-8 text, "\r\n" line breaks kept,
// exactly as it is shown in the error box.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};
