// Shared libraries opened at their first use instead of at process start. Loading some libraries
// costs milliseconds of start-up (static constructors, codec registration) that a run which never
// needs them should not pay. Such a library is called through a table of function pointers,
// filled on the first call of its accessor:
//
//   #define QUORVIX_XXX_FUNCTIONS(X) X(xxx_open) X(xxx_set) X(xxx_close)
//   struct TXxxLibrary { QUORVIX_LIBRARY_TABLE(QUORVIX_XXX_FUNCTIONS) };
//
//   const TXxxLibrary* XxxLibrary() {
//       static const auto library = OpenLibraryTable<TXxxLibrary>({"libxxx.so.1"});
//       return library.get();
//   }
//
// Each pointer has the type the library's header declares for the function (variadic ones too),
// so calls through the table are checked as direct calls would be. The run-time names come from
// platform/LibraryNames.h, read from the linker's files when the build is configured.
#pragma once

#include <initializer_list>
#include <memory>
#include <vector>

namespace quorvix {

// Shared libraries opened together; a function is looked up in each, in the order named.
class TSharedLibraries {
public:
    // Opens every run-time name. The handles are never closed: the libraries may register codecs
    // or keep threads that live as long as the process.
    explicit TSharedLibraries(std::initializer_list<const char*> names);

    // False when one of the libraries could not be opened.
    bool Opened() const { return opened_; }
    // The function's address in the first library that has it; nullptr when none has.
    void* Find(const char* name) const;

private:
    std::vector<void*> handles_;
    bool opened_ = true;
};

// The members of a table: one pointer per function, named as the function, and Resolve, which
// fills them all and answers false when a function is missing.
#define QUORVIX_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
#define QUORVIX_LIBRARY_RESOLVE(name)                                                                              \
    name = reinterpret_cast<decltype(&::name)>(libraries.Find(#name));                                            \
    complete = complete && name != nullptr;
#define QUORVIX_LIBRARY_TABLE(FUNCTIONS)                                                                            \
    FUNCTIONS(QUORVIX_LIBRARY_POINTER)                                                                              \
    bool Resolve(const ::quorvix::TSharedLibraries& libraries) {                                                    \
        bool complete = true;                                                                                       \
        FUNCTIONS(QUORVIX_LIBRARY_RESOLVE)                                                                          \
        return complete;                                                                                            \
    }

// The table of the libraries named, filled; nullptr when one cannot be opened or lacks a function.
template <typename Table>
std::unique_ptr<const Table> OpenLibraryTable(std::initializer_list<const char*> names) {
    const TSharedLibraries libraries(names);
    if (!libraries.Opened()) return nullptr;
    auto table = std::make_unique<Table>();
    if (!table->Resolve(libraries)) return nullptr;
    return table;
}

} // namespace quorvix
