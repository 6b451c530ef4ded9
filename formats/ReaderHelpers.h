// Small routines shared by the readers of the format library: the two error raisers, byte-order
// swaps of whole buffers and the undoing of horizontal differencing. Numbers in buffers and
// streams: platform/ByteOrder.h and TStream (platform/Classes.h); a x b / c: platform/MulDiv.h;
// whether a picture may be loaded at all: platform/PictureSize.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/ByteOrder.h"
#include "platform/Classes.h"
#include "platform/Warnings.h"  // WarnDamagedData: the rule for data the file cannot supply

namespace quorvix {

// Fills the "%s" placeholders of pattern in order with args.
std::string FormatMessage(std::string_view pattern, std::initializer_list<std::string_view> args);

class TBitmap;
class TStream;

// For content tests: fills header from the stream's position and puts the position back. True
// when more than moreThan bytes remain there (the least file a reader looks at, most often its
// header's size) and the whole header was read.
bool PeekHeader(TStream& stream, std::span<std::uint8_t> header, std::uint64_t moreThan);

// Both raise EInvalidGraphic.
[[noreturn]] void LoadFailed(const std::string& message);
[[noreturn]] void LoadFailedFmt(std::string_view pattern, std::initializer_list<std::string_view> args);

// Bytes from the stream's position to its end (0 when it stands past the end).
std::uint64_t BytesLeft(TStream& stream);

// Reverse the bytes of each of count 16-bit (32-bit) values in place; values that would reach
// past the end of data are left alone.
void SwapWords(std::span<std::uint8_t> data, std::size_t count);
void SwapLongs(std::span<std::uint8_t> data, std::size_t count);
// Fills the whole surface with white, as parts of a damaged file that could not be read are
// left: the palette's brightest entry for indexed formats (its palette must be set first),
// white of alpha 0 for 32-bit surfaces, white otherwise.
void FillBlank(TBitmap& bitmap);

// Reverse the order of the bits in every byte (TIFF fill order 2: least significant bit first).
void ReverseBitOrder(std::span<std::uint8_t> data);

// Undo horizontal differencing: byte i += byte i - step for i from step to count x step + step - 1
// (step 1, 3 or 4), modulo 256, each sum feeding the next; bounded by the row.
void AddPrevious1(std::span<std::uint8_t> row, std::size_t count);
void AddPrevious3(std::span<std::uint8_t> row, std::size_t count);
void AddPrevious4(std::span<std::uint8_t> row, std::size_t count);

} // namespace quorvix
