// Which of ThreadSanitizer's reports are a library's own doing rather than races of ours, compiled into every
// program the tests build. The runtime asks us about each report before it prints it (without
// -fsanitize=thread nothing here is built).
//
// The race detector's build loads FFmpeg built for the race detector (scripts/tsan-ffmpeg): its atomics,
// reference counts, FIFOs and codec threads are seen, so a frame or buffer handed between threads through
// FFmpeg needs no rule. Our own threads hand work to each other under our locks, and to the GUI thread
// through a queue of ours woken by an eventfd; those are seen too. A report is silenced only when a thread
// that a library started (one we did not start: ours are the main thread and every thread std::thread
// starts) is on one side of it, never when both sides run on threads of ours, and only in two forms:
// - Qt (and GLib under it) is not built for the race detector: the runtime sees the memory Qt touches only
//   through the functions it intercepts (malloc, free, memcpy, memset...), not the atomics and futexes with
//   which Qt hands that memory between its own threads (its thread pool, its GLib main loop; the raster
//   painter hands its thread pool tasks while the GUI thread paints a progress bar). One access is made on
//   a thread Qt or GLib started, inside Qt or GLib or by allocating or freeing the block, and the other is
//   made inside Qt or GLib too (or allocates or frees the block), or the block was allocated on a thread of
//   Qt's. Debian's Qt has no names for its internals, so no function of Qt's is matched by name.
// - FFmpeg 5.1's codecs race with themselves: its frame-threaded MPEG-4 and H.263 decoders copy their whole
//   decoding context from one frame thread to the next (ff_mpeg_update_thread_context) while the previous
//   thread still writes fields the copy does not need, and its slice-threaded MPEG-4 encoder predicts DC
//   values across slice edges (ff_mpeg4_pred_dc) that the neighbouring slice thread writes. One access is
//   made inside FFmpeg on a thread FFmpeg started (a codec's frame or slice thread), and the other inside
//   FFmpeg too, on any thread: no code of ours makes either access.
// A race on memory that one of our threads reaches in code of ours is always reported, and so is every race
// between two of our threads, whatever library functions the two reach the memory through and whatever
// allocated it on their behalf.

#include "tests/harness/RaceDetector.h"

#if defined(TUNELAY_RACE_DETECTOR)

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace __tsan {
class ReportDesc;
}

extern "C" {
int __tsan_get_report_data(void* report, const char** description, int* count, int* stack_count,
                           int* mop_count, int* loc_count, int* mutex_count, int* thread_count,
                           int* unique_tid_count, void** sleep_trace, uintptr_t trace_size);
int __tsan_get_report_mop(void* report, uintptr_t idx, int* tid, void** addr, int* size, int* write,
                          int* atomic, void** trace, uintptr_t trace_size);
int __tsan_get_report_loc(void* report, uintptr_t idx, const char** type, void** addr, uintptr_t* start,
                          uintptr_t* size, int* tid, int* fd, int* suppressable, void** trace,
                          uintptr_t trace_size);
int __tsan_get_report_thread(void* report, uintptr_t idx, int* tid, uint64_t* os_id, int* running,
                             const char** name, int* parent_tid, void** trace, uintptr_t trace_size);
void __sanitizer_symbolize_pc(void* pc, const char* fmt, char* out_buf, uintptr_t out_buf_size);
}

namespace {

constexpr uintptr_t kTraceSize = 64;

enum class Module { Runtime, FFmpeg, Qt, GLib, Other };

struct Frame {
    std::string function; // demangled, empty when the symbolizer has no name for it
    std::string module;   // file name of the module
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

Module ModuleOf(const std::string& module) {
    if (StartsWith(module, "libtsan") || StartsWith(module, "libc.so") || StartsWith(module, "ld-linux") ||
        StartsWith(module, "libstdc++") || StartsWith(module, "libgcc_s"))
        return Module::Runtime;
    if (StartsWith(module, "libavcodec") || StartsWith(module, "libavformat") ||
        StartsWith(module, "libavutil") || StartsWith(module, "libavfilter") ||
        StartsWith(module, "libavdevice") || StartsWith(module, "libsw") || StartsWith(module, "libpostproc"))
        return Module::FFmpeg;
    if (StartsWith(module, "libQt6"))
        return Module::Qt;
    if (StartsWith(module, "libglib-2.0") || StartsWith(module, "libgobject-2.0") ||
        StartsWith(module, "libgthread-2.0"))
        return Module::GLib; // Qt's event dispatcher and whatever Qt's threads reach through it
    return Module::Other;
}

// The function's name without its parameters and without the runtime's prefix for what it intercepts.
std::string_view BareName(const std::string& function) {
    std::string_view name = function;
    for (std::string_view prefix : {"___interceptor_", "__interceptor_"})
        if (StartsWith(name, prefix))
            name.remove_prefix(prefix.size());
    return name.substr(0, name.find('('));
}

// The frames at pc, innermost first (an inlined call gives several).
std::vector<Frame> Symbolize(void* pc) {
    char text[4096] = {};
    __sanitizer_symbolize_pc(pc, "%f\x1f%m", text, sizeof text);
    std::vector<Frame> frames;
    for (const char* at = text; *at && at < text + sizeof text; at += std::strlen(at) + 1) {
        const std::string entry = at;
        const auto separator = entry.find('\x1f');
        Frame frame;
        frame.function = entry.substr(0, separator);
        if (separator != std::string::npos) {
            frame.module = entry.substr(separator + 1);
            frame.module = frame.module.substr(frame.module.rfind('/') + 1);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::vector<Frame> SymbolizeTrace(void* const* trace) {
    std::vector<Frame> frames;
    const void* previous = nullptr;
    for (uintptr_t i = 0; i < kTraceSize && trace[i]; ++i) {
        if (trace[i] == previous) // the report repeats a pc once for each inlined call at it
            continue;
        previous = trace[i];
        for (Frame& frame : Symbolize(trace[i]))
            frames.push_back(std::move(frame));
    }
    return frames;
}

bool IsBlockLifecycle(std::string_view name) {
    for (std::string_view function : {"malloc", "calloc", "realloc", "reallocarray", "free", "memalign",
                                      "posix_memalign", "aligned_alloc", "valloc", "operator new",
                                      "operator delete", "operator new[]", "operator delete[]"})
        if (name == function)
            return true;
    return false;
}

bool IsQtOrGLib(Module module) {
    return module == Module::Qt || module == Module::GLib;
}

// One of the two accesses of a race.
struct Side {
    int tid = -1;
    Module where = Module::Other; // where the access was made: the first frame outside the runtime
    bool lifecycle = false;       // the access is the block's allocation or freeing
};

Side ReadSide(void* report, uintptr_t index) {
    Side side;
    void* trace[kTraceSize] = {};
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* address = nullptr;
    if (!__tsan_get_report_mop(report, index, &tid, &address, &size, &write, &atomic, trace, kTraceSize))
        return side;
    side.tid = tid;
    for (const Frame& frame : SymbolizeTrace(trace)) {
        const Module module = ModuleOf(frame.module);
        if (module == Module::Runtime) {
            side.lifecycle = side.lifecycle || IsBlockLifecycle(BareName(frame.function));
            continue;
        }
        side.where = module;
        break;
    }
    return side;
}

// The tids of the report's threads that Qt or GLib started, and of those that FFmpeg started. Ours are
// started through std::thread (the main thread, which has no creation stack, is ours too): the first frame
// of the creation stack outside the runtime lies in libstdc++. A thread whose creation stack leads from the
// runtime into a library is the library's. Any other thread (one started by a library we do not know, such
// as an external codec's) gets no rule.
struct LibraryThreads {
    std::vector<int> qt;
    std::vector<int> ffmpeg;
};

LibraryThreads ThreadsOfLibraries(void* report, int count) {
    LibraryThreads threads;
    for (int i = 0; i < count; ++i) {
        void* trace[kTraceSize] = {};
        int tid = -1;
        uint64_t osId = 0;
        int running = 0, parent = 0;
        const char* name = nullptr;
        if (!__tsan_get_report_thread(report, static_cast<uintptr_t>(i), &tid, &osId, &running, &name,
                                      &parent, trace, kTraceSize))
            continue;
        for (const Frame& frame : SymbolizeTrace(trace)) {
            const Module module = ModuleOf(frame.module);
            if (StartsWith(frame.module, "libtsan"))
                continue;
            if (IsQtOrGLib(module))
                threads.qt.push_back(tid);
            else if (module == Module::FFmpeg)
                threads.ffmpeg.push_back(tid);
            break;
        }
    }
    return threads;
}

bool Contains(const std::vector<int>& tids, int tid) {
    for (int each : tids)
        if (each == tid)
            return true;
    return false;
}

// The thread that allocated the heap block the race is on; -1 when the race is not on a heap block.
int AllocatingThread(void* report, int locations) {
    for (int i = 0; i < locations; ++i) {
        void* trace[kTraceSize] = {};
        const char* type = nullptr;
        void* address = nullptr;
        uintptr_t start = 0, size = 0;
        int tid = -1, fd = 0, suppressable = 0;
        if (__tsan_get_report_loc(report, static_cast<uintptr_t>(i), &type, &address, &start, &size, &tid,
                                  &fd, &suppressable, trace, kTraceSize) &&
            type && std::strcmp(type, "heap") == 0)
            return tid;
    }
    return -1;
}

bool IsLibraryHandOver(void* report) {
    const char* description = nullptr;
    int count = 0, stacks = 0, mops = 0, locations = 0, mutexes = 0, threadCount = 0, uniqueTids = 0;
    void* sleepTrace[kTraceSize] = {};
    if (!__tsan_get_report_data(report, &description, &count, &stacks, &mops, &locations, &mutexes,
                                &threadCount, &uniqueTids, sleepTrace, kTraceSize) ||
        !description ||
        (std::strcmp(description, "data-race") != 0 &&
         std::strcmp(description, "heap-use-after-free") != 0) ||
        mops != 2)
        return false;
    const Side a = ReadSide(report, 0);
    const Side b = ReadSide(report, 1);
    const LibraryThreads threads = ThreadsOfLibraries(report, threadCount);
    const int allocatedBy = AllocatingThread(report, locations);
    const auto insideQt = [](const Side& side) { return IsQtOrGLib(side.where) || side.lifecycle; };
    for (const auto& [library, other] : {std::pair{a, b}, std::pair{b, a}}) {
        if (Contains(threads.qt, library.tid) && insideQt(library) &&
            (insideQt(other) || (allocatedBy >= 0 && Contains(threads.qt, allocatedBy))))
            return true;
        if (Contains(threads.ffmpeg, library.tid) && library.where == Module::FFmpeg &&
            other.where == Module::FFmpeg)
            return true;
    }
    return false;
}

} // namespace

namespace __tsan {

// Called by the runtime for every report; true keeps it from being printed.
bool OnReport(const ReportDesc* report, bool suppressed) {
    if (suppressed)
        return true;
    return IsLibraryHandOver(const_cast<ReportDesc*>(report));
}

} // namespace __tsan

#endif // TUNELAY_RACE_DETECTOR
