/*
 * Decides whether a picture may be loaded from its pixel count and file size, against a budget
 * from an override, the environment or a default. Products saturate at the largest 64-bit value,
 * so huge dimensions are refused instead of wrapping to small numbers.
 */
#include "PictureSize.h"

#include <cstdlib>
#include <limits>

namespace quorvix {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

std::uint64_t gBudgetOverride = 0;

std::uint64_t BudgetFromEnvironment() {
    const char* text = std::getenv(kPictureBudgetVariable);
    // A leading sign or space is refused here, before strtoull could accept it.
    if (!text || *text < '0' || *text > '9') return kDefaultPictureBudget;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing characters, zero, and the value strtoull returns on overflow all fall back to the
    // default.
    if (*end != '\0' || value == 0 || value == std::numeric_limits<unsigned long long>::max()) return kDefaultPictureBudget;
    return value;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) { return (b != 0 && a > kMax / b) ? kMax : a * b; }

} // namespace

std::uint64_t PictureBudget() {
    if (gBudgetOverride != 0) return gBudgetOverride;
    // Read once, on the first call without an override; later changes to the environment are not
    // seen.
    static const std::uint64_t fromEnvironment = BudgetFromEnvironment();
    return fromEnvironment;
}

void SetPictureBudget(std::uint64_t bytes) { gBudgetOverride = bytes; }

std::uint64_t SurfaceCeiling() { return SaturatingProduct(PictureBudget(), 4); }

bool PicturePixelsAllowed(std::uint64_t pixels, std::uint64_t fileBytes) {
    const std::uint64_t surface = SaturatingProduct(pixels, kWorkingBytesPerPixel);
    if (surface <= PictureBudget()) return true;
    // With a 1 GiB budget, 20000 x 20000 pixels need 1.6e9 bytes, so the file must hold at least
    // 97,657 bytes.
    return pixels <= SaturatingProduct(fileBytes, kPixelsPerFileByte) && surface <= SurfaceCeiling();
}

bool PictureSizeAllowed(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes) {
    return PicturePixelsAllowed(SaturatingProduct(width, height), fileBytes);
}

} // namespace quorvix
