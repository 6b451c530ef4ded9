// How large a picture may be: the one rule every reader asks before it allocates pixels, and
// the converter before it makes its working bitmap.
//
// A picture's working surface is counted at 4 bytes a pixel. A picture whose working surface fits
// the budget (1 GiB; the environment variable QUORVIX_PICTURE_BUDGET, in bytes, changes it) is
// allowed whatever the size of its file. A larger one is allowed only when its file holds at
// least one byte for every kPixelsPerFileByte pixels (no coding packs more, so a smaller file
// describes mostly missing data), and never beyond SurfaceCeiling(): four budgets, which is also
// the most any one bitmap surface may take (TBitmap raises EOutOfMemory above it).
// A refused picture is reported by the reader with its own message.
#pragma once

#include <cstdint>

namespace quorvix {

inline constexpr std::uint64_t kDefaultPictureBudget = std::uint64_t{1} << 30;
inline constexpr std::uint64_t kPixelsPerFileByte = 4096;
inline constexpr std::uint64_t kWorkingBytesPerPixel = 4;
inline constexpr const char* kPictureBudgetVariable = "QUORVIX_PICTURE_BUDGET";

// The budget in bytes: set by SetPictureBudget, else QUORVIX_PICTURE_BUDGET when it holds a
// positive whole number, else kDefaultPictureBudget.
std::uint64_t PictureBudget();
// Replaces the budget for this process (0 goes back to the environment or the default).
void SetPictureBudget(std::uint64_t bytes);
// The most one bitmap surface may take: four budgets.
std::uint64_t SurfaceCeiling();

// True when a picture of pixels pixels read from a file of fileBytes bytes may be loaded.
bool PicturePixelsAllowed(std::uint64_t pixels, std::uint64_t fileBytes);
// The same for width x height pixels (the product saturates instead of wrapping).
bool PictureSizeAllowed(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes);

} // namespace quorvix
