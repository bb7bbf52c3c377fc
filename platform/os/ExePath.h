#pragma once

// Where the running program lives.

#include <string>

namespace os {

// The full path of the running executable, as the kernel reports it (/proc/self/exe); empty when unknown.
std::string ExePath();

// The folder of the running executable, ending with "/".
std::string ExeDir();

// The executable's file name without its extension ("tunelay" for /opt/tunelay/tunelay).
std::string ExeTitle();

} // namespace os
