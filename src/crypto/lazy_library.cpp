#include "crypto/lazy_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <string>

#include "base/failures.h"

namespace mailunwrap::crypto_detail {

namespace {

std::mutex lock;
// Loaded libraries by the name they were opened with; never unloaded.
std::map<std::string, std::vector<void*>>& loaded() {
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

}  // namespace

const std::vector<void*>& lazySymbols(const char* soname, std::initializer_list<const char*> symbols,
                                      const char* algorithm) {
    const std::lock_guard<std::mutex> guard(lock);
    std::string name = soname;
    if (auto r = replacements().find(name); r != replacements().end()) name = r->second;
    if (auto it = loaded().find(name); it != loaded().end()) return it->second;
    // RTLD_LOCAL: the library's symbols serve only the look-ups below.
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        missing(algorithm, name, reason != nullptr ? reason : "not found");
    }
    std::vector<void*> addresses;
    addresses.reserve(symbols.size());
    for (const char* symbol : symbols) {
        void* address = ::dlsym(handle, symbol);
        if (address == nullptr) {
            ::dlclose(handle);
            missing(algorithm, name, std::string("no symbol ") + symbol);
        }
        addresses.push_back(address);
    }
    return loaded().emplace(name, std::move(addresses)).first->second;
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
