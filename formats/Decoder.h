// Interface of every decompressor of the format library, and the exception of the decoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/SysUtils.h"

namespace quorvix {

class EGraphicCompression : public Exception {
    using Exception::Exception;
};

[[noreturn]] void CompressionFailed(const std::string& message);

// A reader feeds a decoder packed bytes (source) and receives unpacked data (target). packedSize
// is the number of packed bytes available and unpackedSize the number of units to produce; each
// decoder states which of the two it honours and in which unit. Whatever the sizes and the
// counts inside the data say, a decoder reads only inside source and writes only inside target.
// Decoders that say so move source and target on past what they consumed and produced.
class TDecoder {
public:
    virtual ~TDecoder() = default;
    virtual void Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target,
                        std::size_t packedSize, std::size_t unpackedSize) = 0;
    // Called once after the last Decode, also after an error.
    virtual void EndDecode() {}
    // Called once before the first Decode.
    virtual void BeginDecode() {}
    // Packs count units of source into target and sets storedBytes to the number of bytes
    // written. Decoders that cannot encode leave everything untouched.
    virtual void Encode(std::span<const std::uint8_t> source, std::span<std::uint8_t> target, std::size_t count,
                        std::size_t& storedBytes);
    virtual void EndEncode() {}
    virtual void BeginEncode() {}
};

} // namespace quorvix
