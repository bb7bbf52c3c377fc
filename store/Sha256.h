#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

// SHA-256 digests as lower-case hexadecimal text, the form the stored-library manifest records.

std::string Sha256Hex(std::span<const unsigned char> bytes);

struct TFileDigest {
    uint64_t size = 0;
    std::string sha256; // lower-case hexadecimal
};

// The size and digest of a regular file. Nothing (and no exception) when the path is missing, is not a
// regular file, is a symbolic link, or cannot be read. Never waits on a FIFO or a device.
std::optional<TFileDigest> DigestRegularFile(const std::filesystem::path& path);

// The same for a file already open: read through fd from its first byte, whatever its position.
std::optional<TFileDigest> DigestRegularFile(int fd);
