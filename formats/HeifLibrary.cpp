/*
 * Hands out libheif's function table, built by OpenLibraryTable under kHeifLibraryName on the
 * first call and held in a function-local static.
 */
#include "formats/HeifLibrary.h"

#include "platform/LibraryNames.h"

namespace quorvix {

const THeifLibrary* HeifLibrary() {
    static const auto library = OpenLibraryTable<THeifLibrary>({kHeifLibraryName});
    return library.get();
}

} // namespace quorvix
