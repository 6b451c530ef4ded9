#include "formats/HeifLibrary.h"

#include <dlfcn.h>

#include <memory>

namespace quorvix {

namespace {

// The library's run-time name (the SONAME of Debian's libheif1).
constexpr const char* kLibraryName = "libheif.so.1";

std::unique_ptr<THeifLibrary> Open() {
    // Never closed: libheif keeps its codecs registered for the life of the process.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto table = std::make_unique<THeifLibrary>();
    bool complete = true;
#define QUORVIX_HEIF_RESOLVE(name)                                                                                  \
    table->name = reinterpret_cast<decltype(&::name)>(dlsym(library, #name));                                      \
    complete = complete && table->name != nullptr;
    QUORVIX_HEIF_FUNCTIONS(QUORVIX_HEIF_RESOLVE)
#undef QUORVIX_HEIF_RESOLVE
    if (!complete) return nullptr;
    return table;
}

} // namespace

const THeifLibrary* HeifLibrary() {
    static const std::unique_ptr<THeifLibrary> library = Open();
    return library.get();
}

} // namespace quorvix
