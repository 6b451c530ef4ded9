// Registration of the platform's own graphic classes (bitmaps, icons, JPEG) with the picture container.
#pragma once

namespace quorvix {

// Registers "bmp", "ico", "jpeg" and "jpg", in this order.
void RegisterPlatformFormats();
// Withdraws the bitmap, icon and JPEG classes from the picture container.
void UnregisterPlatformFormats();

} // namespace quorvix
