// Small routines shared by the readers: the two error raisers, byte-order swaps and the undoing
// of horizontal differencing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvix {

// Fills the "%s" placeholders of pattern in order with args.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

// Both raise EInvalidGraphic.
[[noreturn]] void LoadFailed(const std::string& message);
[[noreturn]] void LoadFailedFmt(std::string_view pattern, std::initializer_list<std::string_view> args);

// Reverse the bytes of each of count 16-bit (32-bit) values in place; values that would reach
// past the end of data are left alone.
void SwapWords(std::span<std::uint8_t> data, std::size_t count);
void SwapLongs(std::span<std::uint8_t> data, std::size_t count);
constexpr std::uint32_t SwapLong(std::uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Undo horizontal differencing: byte i += byte i - step for i from step to count x step + step - 1
// (step 1, 3 or 4), modulo 256, each sum feeding the next; bounded by the row.
void AddPrevious1(std::span<std::uint8_t> row, std::size_t count);
void AddPrevious3(std::span<std::uint8_t> row, std::size_t count);
void AddPrevious4(std::span<std::uint8_t> row, std::size_t count);

// Windows MulDiv for non-negative numbers: a x b / c rounded half up; 0 when c is 0.
int MulDiv(int a, int b, int c);

// Bytes of a surface of width x height pixels of the given bits (rows padded to 4 bytes), or
// nothing when the product overflows or exceeds what a reader may allocate (MaxImageBytes).
inline constexpr std::uint64_t MaxImageBytes = std::uint64_t{1} << 32;
std::optional<std::uint64_t> CheckedImageBytes(std::uint64_t width, std::uint64_t height, std::uint64_t bitsPerPixel);

} // namespace quorvix
