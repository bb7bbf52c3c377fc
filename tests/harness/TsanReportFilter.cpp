// Which of ThreadSanitizer's reports are hand-overs inside a library rather than races, compiled into every
// program the tests build. The runtime asks us about each report before it prints it (without
// -fsanitize=thread nothing here is built).
//
// Qt and the FFmpeg libraries are not built for the race detector. It sees the memory they touch only through
// the functions it intercepts (malloc, free, memcpy, memset...), and not the atomics and futexes with which
// they hand that memory from one thread to another: reference counts of FFmpeg buffers, the frame and slice
// threads of a codec, Qt's thread pool and event queue. Each such hand-over looks like a race. A report is
// silenced here only when it can be nothing else:
// - both accesses lie inside the FFmpeg libraries (they hand the memory over between themselves);
// - one access is made on a thread that a library started, inside the library or by allocating or freeing
//   the block, and the other access is made inside a library or allocates or frees the block too, or the
//   block was allocated on the library's thread (a decoded picture handed out to the caller) or inside a
//   library (a picture Qt's thread pool converts for the thread that waits for it), or the other access is
//   too old for the runtime to tell where it was made;
// - both accesses lie inside Qt and one of them in Qt's event queue: in the functions that post and deliver
//   events, or in a function of Qt's that has no exported name (the queue's internals); or one does, on a
//   block Qt allocated, and the other is too old for the runtime to tell where it was made;
// - an event posted from one thread to another: the only access of the posting thread is the event's
//   allocation, and the other thread reads or frees it while Qt delivers it (to an event filter of ours too).
// The libraries keep no frame pointers, so a stack often goes from the intercepted call straight to the code
// of ours that called the library; that is why allocating and freeing count as reaching the block through a
// library, and why a thread that std::thread did not start is taken for a library's.
// A race between two of our threads is reported even when both reach the memory through a library function
// (our av_frame_unref against our reading of the picture, our avcodec_parameters_copy against our writing of
// the extradata, our two QByteArray::append calls): neither side is on a library's thread, and the accesses
// are not both inside FFmpeg or in Qt's event queue.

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
    if (StartsWith(module, "libav") || StartsWith(module, "libsw") || StartsWith(module, "libpostproc"))
        return Module::FFmpeg;
    if (StartsWith(module, "libQt6"))
        return Module::Qt;
    if (StartsWith(module, "libglib-2.0") || StartsWith(module, "libgobject-2.0") ||
        StartsWith(module, "libgthread-2.0"))
        return Module::GLib; // Qt's event dispatcher and whatever Qt's threads reach through it
    return Module::Other;
}

bool Unnamed(const std::string& function) {
    return function.empty() || function == "<null>" || function == "??" || StartsWith(function, "<can't");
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

bool IsAllocation(std::string_view name) {
    return IsBlockLifecycle(name) && name != "free" && !StartsWith(name, "operator delete");
}

// Qt's functions that hand an event to its receiver and to the event filters.
bool IsQtEventDelivery(std::string_view name) {
    for (std::string_view function :
         {"QCoreApplicationPrivate::sendPostedEvents", "QCoreApplication::notifyInternal2",
          "QCoreApplicationPrivate::sendThroughApplicationEventFilters",
          "QCoreApplicationPrivate::sendThroughObjectEventFilters", "QApplicationPrivate::notify_helper",
          "QApplication::notify", "QCoreApplication::notify"})
        if (name == function)
            return true;
    return false;
}

// Qt's functions that post, queue and deliver events between threads.
bool IsQtEventQueue(std::string_view name) {
    for (std::string_view function :
         {"QCoreApplication::postEvent", "QCoreApplicationPrivate::sendPostedEvents",
          "QCoreApplication::removePostedEvents", "QPostEventList", "QThreadData", "QMetaCallEvent",
          "QMetaObject::invokeMethodImpl", "QMetaObject::activate", "QObject::event"})
        if (StartsWith(name, function))
            return true;
    return false;
}

struct Thread {
    int tid = -1;
    bool startedByALibrary = false;
};

// One of the two accesses of a race.
struct Side {
    int tid = -1;
    Module where = Module::Other; // where the access was made: the first frame outside the runtime
    bool lifecycle = false;       // the access is the block's allocation or freeing
    bool allocation = false;      // the access is the block's allocation
    bool inQtEventQueue = false;  // some frame of Qt's on the way from the access to our code is the queue's
    bool known = false;           // its stack could be restored
    bool inQtEventDelivery = false; // Qt is handing an event to its receiver or to the event filters
};

Side ReadSide(void* report, uintptr_t index) {
    Side side;
    void* trace[kTraceSize] = {};
    int tid = 0, size = 0, write = 0, atomic = 0;
    void* address = nullptr;
    if (!__tsan_get_report_mop(report, index, &tid, &address, &size, &write, &atomic, trace, kTraceSize))
        return side;
    side.tid = tid;
    const std::vector<Frame> frames = SymbolizeTrace(trace);
    side.known = !frames.empty();
    bool placed = false;
    for (const Frame& frame : frames) {
        const Module module = ModuleOf(frame.module);
        if (!placed && module == Module::Runtime) {
            const std::string_view name = BareName(frame.function);
            side.lifecycle = side.lifecycle || IsBlockLifecycle(name);
            side.allocation = side.allocation || IsAllocation(name);
            continue;
        }
        if (!placed) {
            side.where = module;
            placed = true;
            if (module == Module::Qt && Unnamed(frame.function))
                side.inQtEventQueue = true;
        }
        if (module == Module::Qt && IsQtEventQueue(BareName(frame.function)))
            side.inQtEventQueue = true;
        if (module == Module::Qt && IsQtEventDelivery(BareName(frame.function)))
            side.inQtEventDelivery = true;
        if (module != Module::Qt && module != Module::Runtime)
            break;
    }
    if (side.where != Module::Qt)
        side.inQtEventQueue = false;
    for (const Frame& frame : frames)
        if (ModuleOf(frame.module) == Module::Qt && IsQtEventDelivery(BareName(frame.function)))
            side.inQtEventDelivery = true;
    return side;
}

// The threads of the report, each with whether a library started it. Ours are started through std::thread
// (the main thread is ours too); every other thread is one that FFmpeg or Qt started for itself: its
// creation stack leads from the runtime into the library, or, where the library keeps no frame pointers,
// straight into the code of ours that called the library.
std::vector<Thread> ReadThreads(void* report, int count) {
    std::vector<Thread> threads;
    for (int i = 0; i < count; ++i) {
        void* trace[kTraceSize] = {};
        Thread thread;
        uint64_t osId = 0;
        int running = 0, parent = 0;
        const char* name = nullptr;
        if (!__tsan_get_report_thread(report, static_cast<uintptr_t>(i), &thread.tid, &osId, &running, &name,
                                      &parent, trace, kTraceSize))
            continue;
        for (const Frame& frame : SymbolizeTrace(trace)) {
            if (StartsWith(frame.module, "libtsan"))
                continue;
            thread.startedByALibrary = !StartsWith(frame.module, "libstdc++");
            break;
        }
        threads.push_back(thread);
    }
    return threads;
}

bool StartedByALibrary(const std::vector<Thread>& threads, int tid) {
    for (const Thread& thread : threads)
        if (thread.tid == tid)
            return thread.startedByALibrary;
    return false;
}

// The heap block a race is on: the thread that allocated it, and whether a library allocated it.
struct Block {
    int allocatedBy = -1; // -1 when the race is not on a heap block
    bool byALibrary = false;
};

Block RacedBlock(void* report, int locations) {
    Block block;
    for (int i = 0; i < locations; ++i) {
        void* trace[kTraceSize] = {};
        const char* type = nullptr;
        void* address = nullptr;
        uintptr_t start = 0, size = 0;
        int tid = -1, fd = 0, suppressable = 0;
        if (!__tsan_get_report_loc(report, static_cast<uintptr_t>(i), &type, &address, &start, &size, &tid,
                                   &fd, &suppressable, trace, kTraceSize) ||
            !type || std::strcmp(type, "heap") != 0)
            continue;
        block.allocatedBy = tid;
        for (const Frame& frame : SymbolizeTrace(trace)) {
            const Module module = ModuleOf(frame.module);
            if (module == Module::Runtime)
                continue;
            block.byALibrary = module == Module::FFmpeg || module == Module::Qt || module == Module::GLib;
            break;
        }
        return block;
    }
    return block;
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
    if (!a.known && !b.known)
        return false;
    if (a.where == Module::FFmpeg && b.where == Module::FFmpeg)
        return true;
    const std::vector<Thread> threads = ReadThreads(report, threadCount);
    const Block block = RacedBlock(report, locations);
    const auto inALibrary = [](const Side& side) {
        return side.where == Module::FFmpeg || side.where == Module::Qt || side.where == Module::GLib ||
               side.lifecycle;
    };
    for (const auto& [library, other] : {std::pair{a, b}, std::pair{b, a}}) {
        // A library's thread reached the block inside the library (or by allocating or freeing it), and so
        // did the other side, or the block was born on the library's thread and handed out from there.
        if (StartedByALibrary(threads, library.tid) && inALibrary(library) &&
            (inALibrary(other) || block.allocatedBy == library.tid || block.byALibrary || !other.known))
            return true;
    }
    // Qt's own memory (its posted-event list), reached inside Qt's event queue; the other access is too
    // old for the runtime to tell where it was made.
    if (((a.inQtEventQueue && !b.known) || (b.inQtEventQueue && !a.known)) && block.byALibrary)
        return true;
    if (!a.known || !b.known)
        return false;
    if (a.where == Module::Qt && b.where == Module::Qt && (a.inQtEventQueue || b.inQtEventQueue))
        return true;
    // An event posted from one thread to another: its maker did nothing to it but allocate it (Qt's
    // constructors are not watched), and the receiving thread reads or frees it while Qt delivers it.
    for (const auto& [poster, receiver] : {std::pair{a, b}, std::pair{b, a}})
        if (poster.allocation && block.allocatedBy == poster.tid && receiver.tid != poster.tid &&
            receiver.inQtEventDelivery)
            return true;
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
