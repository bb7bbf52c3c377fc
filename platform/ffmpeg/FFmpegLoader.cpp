#include "platform/ffmpeg/FFmpegLoader.h"

#include "platform/ffmpeg/FFmpegApi.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <mutex>

namespace {

FFmpegApi g_api;
std::atomic<bool> g_loaded{false};
std::mutex g_loadMutex;
std::vector<void*> g_handles;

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
    for (auto it = g_handles.rbegin(); it != g_handles.rend(); ++it)
        dlclose(*it);
    g_handles.clear();
    g_api = FFmpegApi{};
}

std::string DlErrorText() {
    const char* text = dlerror();
    return text ? text : "unknown error";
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

bool LoadFFmpegLibraries(const std::filesystem::path& folder, std::string& errorText) {
    std::lock_guard lock(g_loadMutex);
    if (g_loaded.load(std::memory_order_acquire))
        return true;
    const std::filesystem::path absoluteFolder = std::filesystem::absolute(folder);
    for (const auto& entry : kLibraries) {
        const std::filesystem::path file = absoluteFolder / SonameOf(entry);
        dlerror();
        // The path always holds a '/', so the dynamic loader takes exactly this file and searches nothing.
        void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            errorText = "Load library " + file.string() + " error: " + DlErrorText();
            UnloadAll();
            return false;
        }
        g_handles.push_back(handle);
        if (!BindLibrary(entry.name, handle, file.filename().string(), errorText)) {
            UnloadAll();
            return false;
        }
        const unsigned loadedMajor = LoadedMajor(entry.name);
        if (loadedMajor != entry.major) {
            errorText = "Load library " + file.string() + " error: major version " +
                        std::to_string(loadedMajor) + ", expected " + std::to_string(entry.major);
            UnloadAll();
            return false;
        }
    }
    g_api.av_log_set_level(AV_LOG_QUIET);
    g_loaded.store(true, std::memory_order_release);
    return true;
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
