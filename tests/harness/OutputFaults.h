#pragma once

// Faults of an output file that a test cannot make for real (CI runs as root, and has no small disk to
// fill): the library's open is replaced in the bound function table, and through it the write of the file
// it opens. Set one before a run starts and put it back after the run ends; one at a time.

#include "platform/ffmpeg/FFmpegApi.h"

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>

namespace testsupport {

// Every output a run opens while it lives fails to open, as a read-only file does for a user.
class FailingOutputOpen {
public:
    FailingOutputOpen() : m_saved(ff().avio_open2) {
        Api().avio_open2 = [](AVIOContext**, const char*, int, const AVIOInterruptCB*, AVDictionary**) {
            return AVERROR(EACCES);
        };
    }
    ~FailingOutputOpen() { Api().avio_open2 = m_saved; }
    FailingOutputOpen(const FailingOutputOpen&) = delete;
    FailingOutputOpen& operator=(const FailingOutputOpen&) = delete;

private:
    static FFmpegApi& Api() { return const_cast<FFmpegApi&>(ff()); }
    decltype(FFmpegApi::avio_open2) m_saved;
};

// The which-th output opened while it lives (1: the first; 0: every one) takes goodBytes bytes, then each
// further write fails with ENOSPC, as on a full disk.
class FailingOutputWrite {
public:
    explicit FailingOutputWrite(int which = 0, int64_t goodBytes = 4096) {
        std::lock_guard lock(Mutex());
        State() = Faults{ff().avio_open2, which, goodBytes, 0, {}};
        Api().avio_open2 = Open;
    }
    ~FailingOutputWrite() {
        std::lock_guard lock(Mutex());
        Api().avio_open2 = State().open;
    }
    FailingOutputWrite(const FailingOutputWrite&) = delete;
    FailingOutputWrite& operator=(const FailingOutputWrite&) = delete;

    // How many outputs were opened, and how many writes failed.
    static int Opened() {
        std::lock_guard lock(Mutex());
        return State().opened;
    }
    static int FailedWrites() {
        std::lock_guard lock(Mutex());
        return State().failedWrites;
    }

private:
    using WriteFunction = int (*)(void*, uint8_t*, int);
    struct File {
        WriteFunction write = nullptr;
        int64_t written = 0;
    };
    struct Faults {
        decltype(FFmpegApi::avio_open2) open = nullptr;
        int which = 0;
        int64_t goodBytes = 0;
        int opened = 0;
        std::map<void*, File> files; // by the write's opaque pointer
        int failedWrites = 0;
    };

    static FFmpegApi& Api() { return const_cast<FFmpegApi&>(ff()); }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static Faults& State() {
        static Faults faults;
        return faults;
    }

    static int Open(AVIOContext** context, const char* url, int flags, const AVIOInterruptCB* callback,
                    AVDictionary** options) {
        std::lock_guard lock(Mutex());
        Faults& faults = State();
        const int result = faults.open(context, url, flags, callback, options);
        if (result < 0 || !(flags & AVIO_FLAG_WRITE))
            return result;
        ++faults.opened;
        if (faults.which == 0 || faults.which == faults.opened) {
            faults.files[(*context)->opaque] = File{(*context)->write_packet, 0};
            (*context)->write_packet = Write;
        }
        return result;
    }

    static int Write(void* opaque, uint8_t* buffer, int size) {
        WriteFunction write = nullptr;
        {
            std::lock_guard lock(Mutex());
            Faults& faults = State();
            File& file = faults.files[opaque];
            if (file.written + size > faults.goodBytes) {
                ++faults.failedWrites;
                return AVERROR(ENOSPC);
            }
            file.written += size;
            write = file.write;
        }
        return write(opaque, buffer, size);
    }
};

} // namespace testsupport
