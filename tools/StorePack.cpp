// tunelay_storepack: packs the libraries the program carries into the stored-file format and writes the
// sources that embed them.
//
//   tunelay_storepack <packed folder> <manifest.cpp> <data.S> <file name>=<library> ...
//
// For each library (a symbolic link such as the soname is followed to the real file) the packed file
// <packed folder>/<file name>.qvz holds the 32-bit little-endian size and one zlib stream at the fastest
// level, checked to inflate back to the same bytes. <file name>.entry records what was packed, so that a
// library whose content is unchanged is not packed again and its outputs keep their times; the build runs
// this tool every time and relies on that. The manifest source lists name, size and SHA-256 of each original
// file, in the order given; the assembler source embeds the packed files with .incbin. Both are rewritten
// only when their text changes.

#include "store/Sha256.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Raised with a message for the build log.
struct PackError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Changing how files are packed must change this, so that existing packed files are made again.
constexpr const char* kEntryFormat = "tunelay-stored-file 1 zlib-level-1";

std::vector<unsigned char> ReadWholeFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw PackError("cannot open " + path.string());
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw PackError("cannot read " + path.string());
    return bytes;
}

std::string ReadTextIfPresent(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes through a temporary name and renames into place, so that an interrupted build never leaves a
// half-written output that looks finished.
void WriteAtomically(const fs::path& path, const void* data, size_t size) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw PackError("cannot write " + temporary.string());
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw PackError("cannot rename " + temporary.string() + " to " + path.string() + ": " +
                        error.message());
    }
}

void WriteTextIfChanged(const fs::path& path, const std::string& text) {
    if (fs::exists(path) && ReadTextIfPresent(path) == text)
        return;
    WriteAtomically(path, text.data(), text.size());
}

// The stored-file format: the inflated size as a 32-bit little-endian integer, then one zlib stream.
std::vector<unsigned char> Pack(const std::vector<unsigned char>& original, const std::string& name) {
    if (original.size() > 0x7FFFFFFFu)
        throw PackError(name + " is larger than the stored-file format allows");
    const uLong size = static_cast<uLong>(original.size());
    std::vector<unsigned char> packed(4 + compressBound(size));
    for (int i = 0; i < 4; ++i)
        packed[i] = static_cast<unsigned char>(size >> (8 * i));
    uLongf streamSize = static_cast<uLongf>(packed.size() - 4);
    if (compress2(packed.data() + 4, &streamSize, original.data(), size, Z_BEST_SPEED) != Z_OK)
        throw PackError("cannot compress " + name);
    packed.resize(4 + streamSize);

    // The program reads exactly this: check that the stream inflates to the same bytes and is all consumed.
    std::vector<unsigned char> inflated(original.size());
    uLongf inflatedSize = static_cast<uLongf>(inflated.size());
    uLong consumed = streamSize;
    if (uncompress2(inflated.data(), &inflatedSize, packed.data() + 4, &consumed) != Z_OK ||
        inflatedSize != size || consumed != streamSize || inflated != original)
        throw PackError("packed " + name + " does not inflate back to the original");
    return packed;
}

bool IsPlainFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_' || c == '+';
        if (!plain)
            return false;
    }
    return true;
}

// A path inside an assembler string: backslashes and quotes escaped; a line break cannot be written.
std::string AssemblerString(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\n' || c == '\r')
            throw PackError("a line break in a path cannot be embedded: " + text);
        if (c == '\\' || c == '"')
            quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

struct Library {
    std::string name;
    fs::path source;
    fs::path packed;
    uint64_t size = 0;
    std::string sha256;
};

// Packs one library unless its entry shows the same content packed the same way and the packed file is
// still what was written.
void Update(Library& library, const fs::path& packedFolder) {
    const std::vector<unsigned char> original = ReadWholeFile(library.source);
    library.size = original.size();
    library.sha256 = Sha256Hex(original);
    library.packed = packedFolder / (library.name + ".qvz");
    const fs::path entryPath = packedFolder / (library.name + ".entry");

    const std::string expectedHead = std::string(kEntryFormat) + "\n" + library.name + " " +
                                     std::to_string(library.size) + " " + library.sha256 + "\n";
    const std::string entry = ReadTextIfPresent(entryPath);
    if (entry.rfind(expectedHead, 0) == 0) {
        const auto packedDigest = DigestRegularFile(library.packed);
        if (packedDigest && entry == expectedHead + "packed " + packedDigest->sha256 + "\n")
            return;
    }

    std::cout << "Packing " << library.name << " from " << fs::canonical(library.source).string() << "\n";
    const std::vector<unsigned char> packed = Pack(original, library.name);
    WriteAtomically(library.packed, packed.data(), packed.size());
    const std::string newEntry = expectedHead + "packed " + Sha256Hex(packed) + "\n";
    WriteAtomically(entryPath, newEntry.data(), newEntry.size());
}

std::string Symbol(size_t index, const char* end) {
    return "tunelay_stored_" + std::to_string(index) + "_" + end;
}

std::string ManifestSource(const std::vector<Library>& libraries) {
    std::ostringstream s;
    s << "// Generated by tunelay_storepack: the libraries embedded in the program. Do not edit.\n"
         "#include \"store/StoredLibraries.h\"\n\nextern \"C\" {\n";
    for (size_t i = 0; i < libraries.size(); ++i)
        s << "extern const unsigned char " << Symbol(i, "begin") << "[];\nextern const unsigned char "
          << Symbol(i, "end") << "[];\n";
    s << "}\n\nnamespace {\n\nconst TStoredLibrary kStoredLibraries[] = {\n";
    for (size_t i = 0; i < libraries.size(); ++i)
        s << "    {\"" << libraries[i].name << "\", " << libraries[i].size << "u, \"" << libraries[i].sha256
          << "\", " << Symbol(i, "begin") << ", " << Symbol(i, "end") << "},\n";
    s << "};\n\n} // namespace\n\nstd::span<const TStoredLibrary> StoredLibraries() {\n"
         "    return kStoredLibraries;\n}\n";
    return s.str();
}

std::string AssemblerSource(const std::vector<Library>& libraries) {
    std::ostringstream s;
    const auto label = [&s](const std::string& symbol) {
        s << "    .globl " << symbol << "\n    .hidden " << symbol << "\n    .type " << symbol
          << ", @object\n"
          << symbol << ":\n";
    };
    s << "/* Generated by tunelay_storepack: the packed libraries as read-only data. Do not edit. */\n"
         "    .section .rodata.tunelay_stored,\"a\",@progbits\n";
    for (size_t i = 0; i < libraries.size(); ++i) {
        s << "    .balign 16\n";
        label(Symbol(i, "begin"));
        s << "    .incbin " << AssemblerString(fs::absolute(libraries[i].packed).string()) << "\n";
        label(Symbol(i, "end"));
    }
    s << "    .section .note.GNU-stack,\"\",@progbits\n";
    return s.str();
}

int Run(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: tunelay_storepack <packed folder> <manifest.cpp> <data.S> <file name>=<library> "
                     "...\n";
        return 2;
    }
    const fs::path packedFolder = argv[1];
    fs::create_directories(packedFolder);
    std::vector<Library> libraries;
    for (int i = 4; i < argc; ++i) {
        const std::string argument = argv[i];
        const auto equals = argument.find('=');
        if (equals == std::string::npos || !IsPlainFileName(argument.substr(0, equals)))
            throw PackError("not a <file name>=<library> pair: " + argument);
        Library library;
        library.name = argument.substr(0, equals);
        library.source = argument.substr(equals + 1);
        Update(library, packedFolder);
        libraries.push_back(std::move(library));
    }
    WriteTextIfChanged(argv[2], ManifestSource(libraries));
    WriteTextIfChanged(argv[3], AssemblerSource(libraries));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tunelay_storepack: " << e.what() << "\n";
        return 1;
    }
}
