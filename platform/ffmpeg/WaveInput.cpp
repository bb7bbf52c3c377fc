#include "platform/ffmpeg/WaveInput.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>

namespace {

// The live adapters by id. An input name is only ever resolved through this table, so a name that does
// not belong to a live adapter can never be turned into an object.
struct Registry {
    std::mutex mutex;
    std::map<uint64_t, TWaveInputAdapter*> adapters;
    uint64_t nextId = 1;
};

Registry& TheRegistry() {
    static Registry registry;
    return registry;
}

int16_t LoadSample(const uint8_t* p) {
    // Little-endian, any alignment.
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

void StoreSample(uint8_t* p, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    p[0] = static_cast<uint8_t>(bits & 0xFF);
    p[1] = static_cast<uint8_t>(bits >> 8);
}

} // namespace

TWaveInputAdapter::TWaveInputAdapter() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    m_id = registry.nextId++;
    registry.adapters.emplace(m_id, this);
}

TWaveInputAdapter::~TWaveInputAdapter() {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.adapters.erase(m_id);
}

std::string TWaveInputAdapter::InputName() const {
    return std::to_string(m_id);
}

void RegisterWaveInput() {
    // The encoder recognises "waveinput" by name; nothing has to be registered with the libraries.
}

TWaveInputAdapter* FindWaveInput(const std::string& inputName) {
    if (inputName.empty() || inputName.size() > 20)
        return nullptr;
    if (!std::all_of(inputName.begin(), inputName.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    uint64_t id = 0;
    const char* first = inputName.data();
    const char* last = first + inputName.size();
    auto [end, error] = std::from_chars(first, last, id);
    if (error != std::errc() || end != last)
        return nullptr;
    // Only the exact form InputName() gives ("7", not "007").
    if (std::to_string(id) != inputName)
        return nullptr;
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.adapters.find(id);
    return it == registry.adapters.end() ? nullptr : it->second;
}

void MixAudio16(const uint8_t* source, uint8_t* destination, int32_t length, uint8_t volume) {
    if (volume == 0 || length <= 0 || !source || !destination)
        return;
    const int32_t samples = length / 2;
    for (int32_t i = 0; i < samples; ++i) {
        const int32_t scaled = static_cast<int32_t>(LoadSample(source + 2 * i)) * volume;
        // Truncating division, then only the low 16 bits count, as in SDL's mixer.
        const auto part = static_cast<int16_t>(static_cast<uint16_t>((scaled / 128) & 0xFFFF));
        const int32_t sum = static_cast<int32_t>(LoadSample(destination + 2 * i)) + part;
        StoreSample(destination + 2 * i, static_cast<int16_t>(std::clamp(sum, -32768, 32767)));
    }
}
