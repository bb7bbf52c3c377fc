#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a program with arguments (no shell) and waits for it.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         int timeoutMs = 300000);

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Loads the FFmpeg libraries from the folder the build found them in (once per process); fails the test when
// that does not work.
void RequireFFmpeg();

// Processes Qt events for about ms milliseconds.
void PumpEvents(int ms);

} // namespace testsupport
