#include "Startup.h"

#include "formats/RoridedUv.h"
#include "platform/PlatformFormats.h"

namespace quorvix {

// Order matters: the picture container prefers the newest registration of an extension.
ConverterStartup::ConverterStartup() {
    RegisterPlatformFormats();
    RegisterLibraryFormats();
}

ConverterStartup::~ConverterStartup() {
    UnregisterLibraryFormats();
    UnregisterPlatformFormats();
}

} // namespace quorvix
