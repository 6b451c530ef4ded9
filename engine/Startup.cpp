#include "Startup.h"

#include "codecs/gif/GIFImage.h"
#include "codecs/png/PngImage.h"
#include "formats/RoridedUv.h"
#include "platform/PlatformFormats.h"

namespace quorvix {

// Order matters: the picture container prefers the newest registration of an extension.
ConverterStartup::ConverterStartup() {
    RegisterPlatformFormats();
    RegisterLibraryFormats();
    RegisterGIFFormat();
    RegisterPngFormat();
}

ConverterStartup::~ConverterStartup() {
    UnregisterPngFormat();
    UnregisterGIFFormat();
    UnregisterLibraryFormats();
    UnregisterPlatformFormats();
}

} // namespace quorvix
