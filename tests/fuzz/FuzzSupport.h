#pragma once

// What the fuzz targets share: a check that stops the run when a property breaks, and files that hold an
// input for the readers that take a file name. The targets are built with and without a fuzzing engine and
// without the test harness (no GoogleTest, no Qt application).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

namespace fuzzsupport {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort(); // the engine keeps the input that got here, as for a crash
}

#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            ::fuzzsupport::Fail(__FILE__, __LINE__, #condition);                                             \
    } while (0)

// A folder of this process's own under the temporary folder, removed with its contents when the process ends
// normally. Each target removes the files it made after every input as well.
inline const std::filesystem::path& ScratchFolder() {
    struct Folder {
        std::filesystem::path path;
        Folder() {
            std::error_code error;
            std::filesystem::path base = std::filesystem::temp_directory_path(error);
            if (error)
                base = "/tmp";
            std::string pattern = (base / "tunelay-fuzz-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static const Folder folder;
    return folder.path;
}

// The input as a file in the scratch folder, removed again when the object goes.
class InputFile {
public:
    InputFile(const std::string& name, std::span<const uint8_t> bytes) : m_path(ScratchFolder() / name) {
        std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "Cannot write %s\n", m_path.c_str());
            std::abort();
        }
    }
    ~InputFile() {
        std::error_code ignored;
        std::filesystem::remove(m_path, ignored);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace fuzzsupport
