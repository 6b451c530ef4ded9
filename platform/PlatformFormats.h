// Registration of the platform's own graphic classes (bitmaps, icons, metafiles, JPEG) with the picture container.
#pragma once

namespace quorvix {

// Registers "bmp", "ico", "emf", "wmf", "jpeg" and "jpg", in this order.
void RegisterPlatformFormats();
// Withdraws the bitmap, icon, metafile and JPEG classes from the picture container.
void UnregisterPlatformFormats();

} // namespace quorvix
