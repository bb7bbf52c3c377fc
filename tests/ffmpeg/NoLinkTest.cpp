// The program and its tests never link FFmpeg: the libraries are only ever loaded at run time, by absolute
// path. This reads the NEEDED entries of each executable's dynamic section straight from the ELF file.

#include "tests/harness/TestSupport.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads pieces of a file at given offsets. Only the headers, the dynamic section and its strings are read:
// an executable built with a sanitizer is hundreds of megabytes, most of it debug information.
class ElfFile {
public:
    explicit ElfFile(const fs::path& path) : in_(path, std::ios::binary) {
        std::error_code error;
        size_ = fs::file_size(path, error);
        if (error)
            size_ = 0;
    }

    template <typename T> std::optional<T> ReadAt(uint64_t offset) {
        if (!in_ || offset > size_ || size_ - offset < sizeof(T))
            return std::nullopt;
        T value;
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(reinterpret_cast<char*>(&value), sizeof(T)))
            return std::nullopt;
        return value;
    }

    // The NUL-terminated string at offset (a name is at most a few hundred bytes).
    std::optional<std::string> StringAt(uint64_t offset) {
        if (!in_ || offset >= size_)
            return std::nullopt;
        std::string bytes(static_cast<size_t>(std::min<uint64_t>(4096, size_ - offset)), '\0');
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
            return std::nullopt;
        return std::string(bytes.c_str());
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

// The file offset of a virtual address, through the loadable segments.
std::optional<uint64_t> FileOffset(const std::vector<Elf64_Phdr>& segments, uint64_t address) {
    for (const Elf64_Phdr& p : segments)
        if (p.p_type == PT_LOAD && address >= p.p_vaddr && address < p.p_vaddr + p.p_filesz)
            return address - p.p_vaddr + p.p_offset;
    return std::nullopt;
}

// The DT_NEEDED names of a 64-bit little-endian ELF file; nullopt when it is not one or is malformed.
std::optional<std::vector<std::string>> NeededLibraries(const fs::path& path) {
    ElfFile file(path);
    const auto header = file.ReadAt<Elf64_Ehdr>(0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
        header->e_ident[EI_CLASS] != ELFCLASS64 || header->e_ident[EI_DATA] != ELFDATA2LSB ||
        header->e_phentsize != sizeof(Elf64_Phdr))
        return std::nullopt;

    std::vector<Elf64_Phdr> segments;
    for (uint16_t i = 0; i < header->e_phnum; ++i) {
        const auto segment = file.ReadAt<Elf64_Phdr>(header->e_phoff + uint64_t{i} * sizeof(Elf64_Phdr));
        if (!segment)
            return std::nullopt;
        segments.push_back(*segment);
    }
    std::vector<uint64_t> neededOffsets;
    std::optional<uint64_t> stringTable;
    bool hasDynamic = false;
    for (const Elf64_Phdr& p : segments) {
        if (p.p_type != PT_DYNAMIC)
            continue;
        hasDynamic = true;
        for (uint64_t at = p.p_offset; at + sizeof(Elf64_Dyn) <= p.p_offset + p.p_filesz;
             at += sizeof(Elf64_Dyn)) {
            const auto entry = file.ReadAt<Elf64_Dyn>(at);
            if (!entry || entry->d_tag == DT_NULL)
                break;
            if (entry->d_tag == DT_NEEDED)
                neededOffsets.push_back(entry->d_un.d_val);
            else if (entry->d_tag == DT_STRTAB)
                stringTable = FileOffset(segments, entry->d_un.d_ptr);
        }
    }
    if (!hasDynamic)
        return std::vector<std::string>{};
    if (!stringTable)
        return std::nullopt;
    std::vector<std::string> names;
    for (uint64_t offset : neededOffsets) {
        auto name = file.StringAt(*stringTable + offset);
        if (!name)
            return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

bool IsFFmpegLibrary(const std::string& name) {
    return name.rfind("libav", 0) == 0 || name.rfind("libsw", 0) == 0;
}

std::vector<fs::path> Executables() {
    std::vector<fs::path> files = {fs::path(TUNELAY_BINARY_DIR) / "windows" / "tunelay"};
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TUNELAY_BINARY_DIR) / "tests")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name.rfind("test_", 0) == 0 && entry.path().extension().empty() &&
            (fs::status(entry.path()).permissions() & fs::perms::owner_exec) != fs::perms::none)
            files.push_back(entry.path());
    }
    return files;
}

} // namespace

TEST(NoLink, TheReaderFindsTheLibrariesAnExecutableNeeds) {
    const auto needed = NeededLibraries("/proc/self/exe");
    ASSERT_TRUE(needed.has_value());
    bool libc = false;
    bool qtCore = false;
    for (const std::string& name : *needed) {
        libc = libc || name == "libc.so.6";
        qtCore = qtCore || name.rfind("libQt6Core.so", 0) == 0;
    }
    EXPECT_TRUE(libc);
    EXPECT_TRUE(qtCore);
    EXPECT_FALSE(NeededLibraries(fs::path(TUNELAY_SOURCE_DIR) / "CMakeLists.txt").has_value());
}

TEST(NoLink, NeitherTheProgramNorTheTestsNeedFFmpeg) {
    const std::vector<fs::path> executables = Executables();
    ASSERT_TRUE(fs::exists(executables.front())) << executables.front();
    bool self = false;
    for (const fs::path& path : executables) {
        SCOPED_TRACE(path.string());
        self = self || fs::equivalent(path, "/proc/self/exe");
        const auto needed = NeededLibraries(path);
        ASSERT_TRUE(needed.has_value());
        for (const std::string& name : *needed)
            EXPECT_FALSE(IsFFmpegLibrary(name)) << name;
    }
    EXPECT_TRUE(self);
}
