/*
 * Adds the platform's graphic classes to the picture registry and removes them again. Because
 * lookups prefer the newest registration, registering these after other code has claimed the same
 * extensions makes these classes win.
 */
#include "PlatformFormats.h"

#include "Bitmap.h"
#include "Icon.h"
#include "Jpeg.h"
#include "Metafile.h"
#include "Picture.h"

namespace quorvix {

void RegisterPlatformFormats() {
    TPicture::RegisterFileFormat("bmp", "Bitmaps", TBitmap::StaticClass());
    TPicture::RegisterFileFormat("ico", "Icons", TIcon::StaticClass());
    TPicture::RegisterFileFormat("emf", "Enhanced Metafiles", TMetafile::StaticClass());
    TPicture::RegisterFileFormat("wmf", "Metafiles", TMetafile::StaticClass());
    TPicture::RegisterFileFormat("jpeg", "JPEG Image File", TJPEGImage::StaticClass());
    TPicture::RegisterFileFormat("jpg", "JPEG Image File", TJPEGImage::StaticClass());
}

void UnregisterPlatformFormats() {
    // Each class is removed under every extension it was registered with, both metafile extensions
    // included.
    TPicture::UnregisterGraphicClass(TBitmap::StaticClass());
    TPicture::UnregisterGraphicClass(TIcon::StaticClass());
    TPicture::UnregisterGraphicClass(TMetafile::StaticClass());
    TPicture::UnregisterGraphicClass(TJPEGImage::StaticClass());
}

} // namespace quorvix
