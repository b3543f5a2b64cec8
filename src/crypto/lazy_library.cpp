#include "crypto/lazy_library.h"

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "base/failures.h"

namespace mailunwrap::crypto_detail {

namespace {

// The libraries loaded on first use, named in an ELF note as newer systemd
// and packaging tools read them (.note.dlopen: owner "FDO", type
// 0x407c0c0a, a JSON list), since they are not in the dynamic section.
constexpr char kDlopenJson[] =
    R"([{"feature":"tiger","description":"Tiger in the S2K of protected secret keys",)"
    R"("priority":"recommended","soname":["libgcrypt.so.20"]},)"
    R"({"feature":"ocb","description":"AEAD data encrypted in OCB mode",)"
    R"("priority":"recommended","soname":["libgcrypt.so.20"]},)"
    R"({"feature":"ec-point-check","description":"On-curve check of EC key points on brainpool and other )"
    R"(prime curves that are not NIST P-256, P-384 or P-521","priority":"recommended","soname":["libcrypto.so.3"]},)"
    R"({"feature":"brainpool-ecdh","description":"ECDH on the brainpool curves",)"
    R"("priority":"recommended","soname":["libcrypto.so.3"]}])";

struct DlopenNote {
    std::uint32_t ownerSize = 4;
    std::uint32_t descriptionSize = sizeof kDlopenJson;
    std::uint32_t type = 0x407c0c0a;
    char owner[4] = {'F', 'D', 'O', '\0'};
    char description[(sizeof kDlopenJson + 3) / 4 * 4] = {};
};

constexpr DlopenNote dlopenNote() {
    DlopenNote n;
    for (std::size_t i = 0; i < sizeof kDlopenJson; ++i) n.description[i] = kDlopenJson[i];
    return n;
}

[[gnu::used, gnu::section(".note.dlopen"), gnu::aligned(4)]] constexpr DlopenNote kDlopenNote = dlopenNote();

std::mutex lock;
// Opened libraries by the name they were opened with, and the symbol sets
// looked up in them by that name and the symbols' names; never unloaded.
std::map<std::string, void*>& handles() {
    static auto& all = *new std::map<std::string, void*>();
    return all;
}
std::map<std::string, std::vector<void*>>& symbolSets() {
    static auto& all = *new std::map<std::string, std::vector<void*>>();
    return all;
}
std::map<std::string, std::string>& replacements() {
    static auto& all = *new std::map<std::string, std::string>();
    return all;
}

[[noreturn]] void missing(const char* algorithm, const std::string& name, const std::string& reason) {
    throw RuntimeFailure(std::string(algorithm) + " needs " + name + ", which cannot be loaded: " + reason);
}

// The library `soname` under `name` (itself, or its replacement in a test),
// opened and set up on the first call.
void* openLibrary(const std::string& soname, const std::string& name, const char* algorithm) {
    if (auto it = handles().find(name); it != handles().end()) return it->second;
    // RTLD_LOCAL: the library's symbols serve only our look-ups.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        missing(algorithm, name, reason != nullptr ? reason : "not found");
    }
    const std::string refused = soname == kLibgcrypt   ? setUpLibgcrypt(handle)
                                : soname == kLibcrypto ? setUpLibcrypto(handle)
                                                       : std::string();
    // A library that cannot be set up stays open (it may have run code that
    // expects to stay), unused; the next call tries the set-up again.
    if (!refused.empty()) missing(algorithm, name, refused);
    return handles().emplace(name, handle).first->second;
}

}  // namespace

const std::vector<void*>& lazySymbols(const char* soname, std::initializer_list<const char*> symbols,
                                      const char* algorithm) {
    const std::lock_guard<std::mutex> guard(lock);
    std::string name = soname;
    if (auto r = replacements().find(name); r != replacements().end()) name = r->second;
    std::string key = name;
    for (const char* symbol : symbols) key.append(1, '\0').append(symbol);
    if (auto it = symbolSets().find(key); it != symbolSets().end()) return it->second;
    void* handle = openLibrary(soname, name, algorithm);
    std::vector<void*> addresses;
    addresses.reserve(symbols.size());
    for (const char* symbol : symbols) {
        void* address = ::dlsym(handle, symbol);
        if (address == nullptr) missing(algorithm, name, std::string("no symbol ") + symbol);
        addresses.push_back(address);
    }
    return symbolSets().emplace(std::move(key), std::move(addresses)).first->second;
}

LibraryNameForTesting::LibraryNameForTesting(const char* soname, const char* replacement) {
    const std::lock_guard<std::mutex> guard(lock);
    replacements()[soname] = replacement;
}

LibraryNameForTesting::~LibraryNameForTesting() {
    const std::lock_guard<std::mutex> guard(lock);
    replacements().clear();
}

}  // namespace mailunwrap::crypto_detail
