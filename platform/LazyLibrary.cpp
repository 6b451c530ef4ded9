#include "platform/LazyLibrary.h"

#include <dlfcn.h>

namespace quorvix {

TSharedLibraries::TSharedLibraries(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // Local binding: the library's symbols stay out of the process's global namespace.
        void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            opened_ = false;
            return;
        }
        handles_.push_back(handle);
    }
}

void* TSharedLibraries::Find(const char* name) const {
    for (void* handle : handles_)
        if (void* address = dlsym(handle, name)) return address;
    return nullptr;
}

} // namespace quorvix
