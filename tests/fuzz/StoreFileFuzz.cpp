// The stored-file reader on damaged values. A value either inflates to exactly the size its field gives or is
// refused with Exception, leaving the destination empty; written out through the component, a refused value
// never reaches the disk and an accepted one arrives whole.

#include "platform/core/Exception.h"
#include "store/uQvStoreFile.h"
#include "tests/fuzz/FuzzSupport.h"

#include <filesystem>

using fuzzsupport::ScratchFolder;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const unsigned char> value(data, size);

    std::string inflated = "not cleared";
    bool accepted = true;
    try {
        store::DecompressFileData(value, inflated);
    } catch (const Exception&) {
        accepted = false;
        FUZZ_CHECK(inflated.empty());
    }
    if (accepted) {
        FUZZ_CHECK(size >= 4);
        const uint32_t field =
            uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
        FUZZ_CHECK(inflated.size() == field);
    }

    store::TQvStoreFile file;
    file.SetFileName("stored.bin");
    file.SetSoftVer("1");
    file.ReadFileData(value);
    bool written = false;
    std::string writtenBytes;
    file.FileOps.WriteFile = [&](const os::FolderHandle&, const std::string&, std::string_view bytes,
                                 std::error_code&) {
        written = true;
        writtenBytes.assign(bytes);
        return true;
    };
    const std::filesystem::path target = ScratchFolder() / "store" / "stored.bin";
    try {
        file.SaveToFile(target.string());
        FUZZ_CHECK(accepted || size == 0); // an empty value stands for an empty file
        FUZZ_CHECK(written && writtenBytes == inflated);
    } catch (const Exception&) {
        FUZZ_CHECK(!accepted && !written);
    }
    std::error_code ignored;
    std::filesystem::remove_all(target.parent_path(), ignored);
    return 0;
}
