#include "formats/tiff/ZstdDecoder.h"

#include <zstd.h>

#include <algorithm>

namespace quorvix {

struct TZstdDecoder::TContext {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    ~TContext() { ZSTD_freeDCtx(context); }
};

TZstdDecoder::TZstdDecoder() : context_(std::make_unique<TContext>()) {
    if (!context_->context) throw EOutOfMemory();
}

TZstdDecoder::~TZstdDecoder() = default;

void TZstdDecoder::Decode(std::span<const std::uint8_t>& source, std::span<std::uint8_t>& target, std::size_t packedSize,
                          std::size_t unpackedSize) {
    ZSTD_DCtx* const dctx = context_->context;
    ZSTD_DCtx_reset(dctx, ZSTD_reset_session_only);
    ZSTD_inBuffer in{source.data(), std::min(packedSize, source.size()), 0};
    ZSTD_outBuffer out{target.data(), std::min(unpackedSize, target.size()), 0};
    // The frame is taken as far as it decodes: it ends at its end, an error, a full target or
    // when the coded bytes give nothing more.
    for (;;) {
        const std::size_t inBefore = in.pos, outBefore = out.pos;
        const std::size_t result = ZSTD_decompressStream(dctx, &out, &in);
        if (ZSTD_isError(result) || result == 0 || out.pos == out.size) break;
        if (in.pos == inBefore && out.pos == outBefore) break;
    }
    source = source.subspan(in.pos);
    target = target.subspan(out.pos);
}

} // namespace quorvix
