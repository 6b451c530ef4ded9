/*
 * Opens libjxl and its thread library together once, keeping the result for later calls.
 */
#include "formats/JxlLibrary.h"

#include "platform/LibraryNames.h"

namespace quorvix {

const TJxlLibrary* JxlLibrary() {
    static const auto library = OpenLibraryTable<TJxlLibrary>({kJxlLibraryName, kJxlThreadsLibraryName});
    return library.get();
}

} // namespace quorvix
