#include "platform/ffmpeg/FFmpegLoader.h"

#include "platform/ffmpeg/FFmpegApi.h"
#include "platform/os/AtomicFile.h"
#include "platform/os/SameFile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// A loaded library and our own duplicate of the descriptor it was loaded through: the dynamic loader knows
// the library by a name of that descriptor under /proc, so it stays open while the library is loaded.
struct LoadedLibrary {
    void* handle;
    os::FileDescriptor fd;
    std::string name; // what it was loaded under
};

FFmpegApi g_api;
std::atomic<bool> g_loaded{false};
std::mutex g_loadMutex;
std::vector<LoadedLibrary> g_libraries;
// Descriptors of libraries that stayed in memory after dlclose. The dynamic loader would hand out such a
// library again for its old name, so that name must never come to mean another file.
std::vector<os::FileDescriptor> g_pinned;

struct LibraryEntry {
    const char* name;
    unsigned major;
};

constexpr LibraryEntry kLibraries[] = {
#define TUNELAY_FF_LIBRARY_ENTRY(lib, major, list) {#lib, major},
    TUNELAY_FF_LIBRARIES(TUNELAY_FF_LIBRARY_ENTRY)
#undef TUNELAY_FF_LIBRARY_ENTRY
};

std::string SonameOf(const LibraryEntry& entry) {
    return std::string("lib") + entry.name + ".so." + std::to_string(entry.major);
}

void UnloadAll() {
    g_loaded.store(false, std::memory_order_release);
    for (auto it = g_libraries.rbegin(); it != g_libraries.rend(); ++it)
        dlclose(it->handle);
    for (LoadedLibrary& library : g_libraries) {
        if (void* still = dlopen(library.name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(still);
            g_pinned.push_back(std::move(library.fd));
        }
    }
    g_libraries.clear();
    g_api = FFmpegApi{};
}

// dlerror's text, without the /proc name it starts with when the library was loaded through a descriptor.
std::string DlErrorText(const std::string& loadedName = {}) {
    const char* text = dlerror();
    std::string message = text ? text : "unknown error";
    if (!loadedName.empty() && message.rfind(loadedName + ": ", 0) == 0)
        message.erase(0, loadedName.size() + 2);
    return message;
}

// Loads file through a duplicate of its descriptor; null with errorText set on failure.
void* LoadThroughDescriptor(const TLibraryFile& file, std::string& errorText) {
    os::FileDescriptor own(fcntl(file.fd, F_DUPFD_CLOEXEC, 0));
    if (!own.Valid()) {
        errorText = "Load library " + file.path + " error: " + std::strerror(errno);
        return nullptr;
    }
    const std::string name = LibraryLoadName(own.Get(), getpid());
    if (name.empty()) {
        errorText = "Load library " + file.path + " error: no name under /proc leads to the opened file";
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        errorText = "Load library " + file.path + " error: " + DlErrorText(name);
        return nullptr;
    }
    g_libraries.push_back(LoadedLibrary{handle, std::move(own), name});
    return handle;
}

// Binds every function of one library; returns false with errorText set at the first one missing.
template <typename Entry>
bool BindFunction(void* handle, const char* functionName, const std::string& fileName, Entry& slot,
                  std::string& errorText) {
    dlerror();
    void* symbol = dlsym(handle, functionName);
    if (!symbol) {
        errorText =
            "Load function " + std::string(functionName) + "@" + fileName + " error: " + DlErrorText();
        return false;
    }
    slot = reinterpret_cast<Entry>(symbol);
    return true;
}

bool BindLibrary(const char* library, void* handle, const std::string& fileName, std::string& errorText) {
#define TUNELAY_FF_BIND(name)                                                                                \
    if (!BindFunction(handle, #name, fileName, g_api.name, errorText))                                       \
        return false;
#define TUNELAY_FF_BIND_LIBRARY(lib, major, list)                                                            \
    if (std::strcmp(library, #lib) == 0) {                                                                   \
        list(TUNELAY_FF_BIND) return true;                                                                   \
    }
    TUNELAY_FF_LIBRARIES(TUNELAY_FF_BIND_LIBRARY)
#undef TUNELAY_FF_BIND_LIBRARY
#undef TUNELAY_FF_BIND
    errorText = "Load library " + fileName + " error: unknown library";
    return false;
}

// The run-time major version of one loaded library, through its own version function.
unsigned LoadedMajor(const char* library) {
#define TUNELAY_FF_VERSION_OF(lib, major, list)                                                              \
    if (std::strcmp(library, #lib) == 0)                                                                     \
        return g_api.lib##_version() >> 16;
    TUNELAY_FF_LIBRARIES(TUNELAY_FF_VERSION_OF)
#undef TUNELAY_FF_VERSION_OF
    return 0;
}

} // namespace

std::string LibraryLoadName(int fd, pid_t pid) {
    struct stat held {};
    if (fstat(fd, &held) != 0)
        return {};
    const auto leadsToFile = [&held](const std::string& name) {
        struct stat named {};
        return stat(name.c_str(), &named) == 0 && os::SameFile(named, held);
    };
    const std::string number = std::to_string(fd);
    // /proc/self must be pid too: another process that happens to hold the same file at this number could
    // close it and open another before the load.
    const std::string ownName = "/proc/" + std::to_string(pid) + "/fd/" + number;
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/self", error) == std::to_string(pid) && leadsToFile(ownName))
        return ownName;
    const std::string selfName = "/proc/self/fd/" + number;
    return leadsToFile(selfName) ? selfName : std::string();
}

const FFmpegApi& ff() {
    return g_api;
}

std::vector<std::string> FFmpegLibraryFileNames() {
    std::vector<std::string> names;
    for (const auto& entry : kLibraries)
        names.push_back(SonameOf(entry));
    return names;
}

bool FFmpegLibrariesLoaded() {
    return g_loaded.load(std::memory_order_acquire);
}

bool LoadFFmpegLibraries(std::span<const TLibraryFile> files, std::string& errorText) {
    std::lock_guard lock(g_loadMutex);
    if (g_loaded.load(std::memory_order_acquire))
        return true;
    const auto isFFmpeg = [](const TLibraryFile& file) {
        return std::any_of(std::begin(kLibraries), std::end(kLibraries),
                           [&](const LibraryEntry& entry) { return SonameOf(entry) == file.fileName; });
    };
    // Loaded first, a library is what a later library's dependency on its soname resolves to.
    for (const TLibraryFile& file : files) {
        if (!isFFmpeg(file) && !LoadThroughDescriptor(file, errorText)) {
            UnloadAll();
            return false;
        }
    }
    for (const auto& entry : kLibraries) {
        const std::string soname = SonameOf(entry);
        const auto file = std::find_if(files.begin(), files.end(), [&](const TLibraryFile& candidate) {
            return candidate.fileName == soname;
        });
        if (file == files.end()) {
            errorText = "Load library " + soname + " error: not among the files given";
            UnloadAll();
            return false;
        }
        void* handle = LoadThroughDescriptor(*file, errorText);
        if (!handle || !BindLibrary(entry.name, handle, soname, errorText)) {
            UnloadAll();
            return false;
        }
        const unsigned loadedMajor = LoadedMajor(entry.name);
        if (loadedMajor != entry.major) {
            errorText = "Load library " + file->path + " error: major version " +
                        std::to_string(loadedMajor) + ", expected " + std::to_string(entry.major);
            UnloadAll();
            return false;
        }
    }
    g_api.av_log_set_level(AV_LOG_QUIET);
    g_loaded.store(true, std::memory_order_release);
    return true;
}

bool LoadFFmpegLibraries(const std::filesystem::path& folder, std::string& errorText) {
    if (FFmpegLibrariesLoaded())
        return true;
    const std::filesystem::path absoluteFolder = std::filesystem::absolute(folder);
    std::vector<os::FileDescriptor> opened;
    std::vector<TLibraryFile> files;
    for (const auto& entry : kLibraries) {
        const std::filesystem::path path = absoluteFolder / SonameOf(entry);
        os::FileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat info {};
        if (!fd.Valid() || fstat(fd.Get(), &info) != 0) {
            errorText = "Load library " + path.string() + " error: " + std::strerror(errno);
            return false;
        }
        if (!S_ISREG(info.st_mode)) {
            errorText = "Load library " + path.string() + " error: not a regular file";
            return false;
        }
        files.push_back(TLibraryFile{SonameOf(entry), fd.Get(), path.string()});
        opened.push_back(std::move(fd));
    }
    return LoadFFmpegLibraries(files, errorText);
}

void UnloadFFmpegLibraries() {
    std::lock_guard lock(g_loadMutex);
    UnloadAll();
}

std::string FFmpegErrorText(int errorCode) {
    if (!FFmpegLibrariesLoaded())
        return "error " + std::to_string(errorCode);
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (g_api.av_strerror(errorCode, buffer, sizeof buffer) < 0)
        return "error " + std::to_string(errorCode);
    return buffer;
}
