#pragma once

// Faults of an output file that a test cannot make for real (CI runs as root, and has no small disk to
// fill): the library's open is replaced in the bound function table, and through it the write of the file
// it opens. Set one before a run starts and put it back after the run ends; one at a time.

#include "platform/ffmpeg/FFmpegApi.h"

#include <cerrno>
#include <cstdint>
#include <functional>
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

// Acts on the which-th output opened while it lives (1: the first; 0: every one): opened runs right after
// it opened, in the thread that opened it; once goodBytes bytes have been written to it, full runs before
// each further write, and its result is the write's (by default AVERROR(ENOSPC), as on a full disk).
class OutputFault {
public:
    struct Actions {
        int which = 0;
        std::function<void()> opened;
        int64_t goodBytes = INT64_MAX;
        std::function<int()> full;
    };

    explicit OutputFault(Actions actions) {
        std::lock_guard lock(Mutex());
        State() = Faults{ff().avio_open2, std::move(actions), 0, {}, 0};
        Api().avio_open2 = Open;
    }
    ~OutputFault() {
        std::lock_guard lock(Mutex());
        Api().avio_open2 = State().open;
    }
    OutputFault(const OutputFault&) = delete;
    OutputFault& operator=(const OutputFault&) = delete;

    // How many outputs were opened, and how many writes were refused.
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
        Actions actions;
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
        std::function<void()> opened;
        int result = 0;
        {
            std::lock_guard lock(Mutex());
            Faults& faults = State();
            result = faults.open(context, url, flags, callback, options);
            if (result < 0 || !(flags & AVIO_FLAG_WRITE))
                return result;
            ++faults.opened;
            if (faults.actions.which != 0 && faults.actions.which != faults.opened)
                return result;
            faults.files[(*context)->opaque] = File{(*context)->write_packet, 0};
            (*context)->write_packet = Write;
            opened = faults.actions.opened;
        }
        if (opened)
            opened();
        return result;
    }

    static int Write(void* opaque, uint8_t* buffer, int size) {
        WriteFunction write = nullptr;
        std::function<int()> full;
        {
            std::lock_guard lock(Mutex());
            Faults& faults = State();
            File& file = faults.files[opaque];
            if (file.written + size <= faults.actions.goodBytes) {
                file.written += size;
                write = file.write;
            } else {
                ++faults.failedWrites;
                full = faults.actions.full;
            }
        }
        if (write)
            return write(opaque, buffer, size);
        return full ? full() : AVERROR(ENOSPC);
    }
};

// A full disk: the which-th output opened (0: every one) takes goodBytes bytes, then each further write fails
// with ENOSPC.
class FailingOutputWrite : public OutputFault {
public:
    explicit FailingOutputWrite(int which = 0, int64_t goodBytes = 4096)
        : OutputFault(Actions{which, {}, goodBytes, {}}) {}
};

} // namespace testsupport
