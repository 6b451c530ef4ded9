/*
 * Decodes a PNG stream chunk by chunk into this graphic's surface. ReadProperties checks the
 * signature and IHDR. LoadFromStream then sets the stream back to just after the signature and
 * walks the chunks, collecting palette, gamma, background, transparency and metadata chunks until
 * the first IDAT starts TransferImage. TransferImage pulls compressed bytes through FetchImageData
 * and ReadRow, unfilters each row against the previous row of its pass, converts it into the scan
 * line and, for grey-and-alpha or colour-key pictures, fills an alpha plane that ApplyTransparency
 * uses once all chunks are read. The chunk helpers share the current header, the data buffer and
 * the running CRC, so each header read must be followed by reading or skipping that chunk's body
 * before the next header is read.
 */
#include "formats/LibraryPngGraphic.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "formats/GraphicStrings.h"
#include "formats/ReaderHelpers.h"
#include "formats/tiff/LZ77Decoder.h"
#include "platform/ByteOrder.h"
#include "platform/Canvas.h"
#include "platform/PictureSize.h"
#include "platform/Warnings.h"

namespace quorvix {
namespace {

// Format name passed to the load-failure messages and to the damaged-data warning.
constexpr const char* kLabel = "PNG";
// Eight-byte file signature, compared in CanLoadStream and ReadProperties.
constexpr std::array<std::uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// IHDR data: width and height (four bytes each), then one byte each for depth, colour type,
// compression, filter and interlace, read at offsets 8 to 12 below.
constexpr std::size_t kIHDRSize = 13;

// Declared noreturn so that it can be handed to ReadBuffer and ReadDWordBE as their short-read
// handler.
[[noreturn]] void ShortRead() { LoadFailedFmt(SStreamReadError, {kLabel}); }

// Letters compared without regard to case: bit 5 cleared on both sides.
bool SameType(const std::array<char, 4>& type, const char* other) {
    // Because bit 5 of every byte is dropped, the case bits of a chunk type do not affect a match:
    // "iDAT" matches "IDAT".
    for (int i = 0; i < 4; ++i)
        if ((type[i] & ~0x20) != (other[i] & ~0x20)) return false;
    return true;
}

// Place of one Adam7 pass in each 8x8 block: its first row and column, the distance between its
// rows and columns, and a mask of the columns it fills.
struct PassLayout {
    std::uint8_t FirstRow, FirstColumn, RowStep, ColumnStep, Mask;
};

// Mask bits stand for the eight columns of a block, bit 7 for column 0: pass 2 starts at column 4
// with step 8, hence 0x08, and pass 5 holds columns 0, 2, 4 and 6, hence 0xAA. Only pass 7 has
// 0xFF, which TransferImage uses to report progress.
constexpr std::array<PassLayout, 7> kAdam7{{
    {0, 0, 8, 8, 0x80},
    {0, 4, 8, 8, 0x08},
    {4, 0, 8, 4, 0x88},
    {0, 2, 4, 4, 0x22},
    {2, 0, 4, 2, 0xAA},
    {0, 1, 2, 2, 0x55},
    {1, 0, 2, 1, 0xFF},
}};

// The Paeth predictor: the one of left, up and up-left nearest to left + up - up-left, ties in
// that order.
inline std::uint8_t Paeth(int a, int b, int c) {
    // The three distances are worked out without forming the estimate: for a=10, b=20, c=15 they
    // are 5, 5 and 0, so up-left (15) is returned.
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes the filter of one row in place (data without its filter-type byte); prior is the
// previous row of the same pass, zeros at the start of a pass. Bpp is the byte distance of the
// filters, a constant here so that the loops unroll. Unknown filter types leave the row as it is.
template <std::size_t Bpp>
void UnfilterRow(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t n) {
    // Count of leading bytes that have no left neighbour, capped at n so that a row shorter than
    // Bpp is not overrun.
    const std::size_t lead = std::min(Bpp, n);
    switch (filter) {
    // The first Bpp bytes have a zero left neighbour and stay as they are; each later byte adds
    // the byte already restored Bpp places before it.
    case 1:  // Sub
        for (std::size_t i = Bpp; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - Bpp]);
        break;
    // Needs no lead step; since prior is zero on the first row of a pass, this leaves that row
    // unchanged.
    case 2:  // Up
        for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        break;
    case 3:  // Average
        // With no left byte, only half the prior byte is added. The sum in the next loop is formed
        // in int, so 255 + 255 halves to 255 without wrapping.
        for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
        for (std::size_t i = Bpp; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - Bpp] + prior[i]) >> 1));
        break;
    case 4:  // Paeth
        // With left and up-left both zero, Paeth(0, b, 0) always returns b, so the leading bytes
        // just add prior.
        for (std::size_t i = 0; i < lead; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        for (std::size_t i = Bpp; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - Bpp], prior[i], prior[i - Bpp]));
        break;
    default: break;
    }
}

// bpp is 1, 2, 3, 4, 6 or 8 for the colour types and depths the reader accepts.
void Unfilter(std::uint8_t filter, std::uint8_t* row, const std::uint8_t* prior, std::size_t n, std::size_t bpp) {
    // Any bpp other than 1, 2, 3, 4 or 6 takes the 8-byte instance, which covers 16-bit RGBA.
    switch (bpp) {
    case 1: UnfilterRow<1>(filter, row, prior, n); break;
    case 2: UnfilterRow<2>(filter, row, prior, n); break;
    case 3: UnfilterRow<3>(filter, row, prior, n); break;
    case 4: UnfilterRow<4>(filter, row, prior, n); break;
    case 6: UnfilterRow<6>(filter, row, prior, n); break;
    default: UnfilterRow<8>(filter, row, prior, n); break;
    }
}

// Sample k of a row of samples of depth bits (1, 2, 4, 8 or 16, big-endian), as stored.
inline std::uint32_t SampleAt(const std::uint8_t* row, std::size_t k, unsigned depth) {
    switch (depth) {
    // 16-bit samples are big-endian: byte 2k is the high byte.
    case 16: return static_cast<std::uint32_t>(row[2 * k] << 8 | row[2 * k + 1]);
    case 8: return row[k];
    default: {
        // Sub-byte samples are packed from the high bit down: for depth 2 and k = 5 the sample
        // starts at bit 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3.
        const std::size_t bit = k * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1u);
    }
    }
}

// A 16-bit alpha sample rounded to 8 bits as the PNG binding rounds it.
inline std::uint8_t Alpha8(std::uint32_t v, unsigned depth) {
    // Rounds to nearest, so 32768 gives 128; below depth 16 the value passes through unchanged.
    return static_cast<std::uint8_t>(depth == 16 ? (v * 255u + 32767u) / 65535u : v);
}

} // namespace

TPNGGraphic::TPNGGraphic() = default;
TPNGGraphic::~TPNGGraphic() = default;

const TGraphicClass& TPNGGraphic::StaticClass() {
    // Built once on first call, pairing the factory and parent class with CanLoadStream.
    static const TGraphicClass graphicClass{"TPNGGraphic", &CreateGraphic<TPNGGraphic>, &TRoridedUvGraphic::StaticClass(),
                                            &TPNGGraphic::CanLoadStream};
    return graphicClass;
}

bool TPNGGraphic::CanLoadStream(TStream& stream) {
    std::array<std::uint8_t, 8> bytes;
    // The bytes are compared only when PeekHeader succeeds.
    return PeekHeader(stream, bytes, bytes.size()) && bytes == kSignature;
}

bool TPNGGraphic::ReadChunkHeader() {
    std::array<std::uint8_t, 8> b;
    // A short header read at the end of the stream clears haveChunk_, which makes every later
    // IsChunk false.
    haveChunk_ = InputStream->Read(b.data(), b.size()) == b.size();
    if (!haveChunk_) return false;
    chunkLength_ = GetU32BE(b, 0);
    std::memcpy(chunkType_.data(), b.data() + 4, 4);
    // The PNG CRC covers the type and the data but not the length, so the running CRC starts over
    // the four type bytes here and ReadChunkData extends it.
    runningCRC_ = static_cast<std::uint32_t>(crc32(0, b.data() + 4, 4));
    return true;
}

void TPNGGraphic::ReadChunkData() {
    // Data plus the four CRC bytes must fit in what the stream still holds before the buffer is
    // sized, so a bogus length fails as a short read instead of allocating a buffer of that size.
    if (static_cast<std::uint64_t>(chunkLength_) + 4 > static_cast<std::uint64_t>(BytesLeft(*InputStream))) ShortRead();
    chunkData_.resize(chunkLength_);
    InputStream->ReadBuffer(chunkData_.data(), chunkData_.size(), ShortRead);
    const std::uint32_t stored = InputStream->ReadDWordBE(ShortRead);
    runningCRC_ = static_cast<std::uint32_t>(crc32(runningCRC_, chunkData_.data(), static_cast<uInt>(chunkData_.size())));
    // A mismatch fails the whole load; metadata chunks go through CollectMetadataChunk instead,
    // where a mismatch only drops the chunk.
    if (runningCRC_ != stored) LoadFailedFmt(SImageCRCError, {kLabel});
}

// False when no header is current, so the loops over IsChunk end at the end of the stream.
bool TPNGGraphic::IsChunk(const char* type) const { return haveChunk_ && SameType(chunkType_, type); }

// Moves past the data and the CRC without reading or checking them.
void TPNGGraphic::SkipChunk() { InputStream->Seek(static_cast<std::int64_t>(chunkLength_) + 4, soCurrent); }

bool TPNGGraphic::ReadProperties(TStream& stream, int imageIndex) {
    TRoridedUvGraphic::ReadProperties(stream, imageIndex);
    // InputStream is pointed at stream for the chunk helpers, and Restore's destructor puts the
    // old value back on every exit, returns and exceptions alike.
    TStream* const previous = InputStream;
    InputStream = &stream;
    struct Restore {
        TStream*& Target;
        TStream* Value;
        ~Restore() { Target = Value; }
    } restore{InputStream, previous};

    std::array<std::uint8_t, 8> signature;
    // A stream that is not PNG gives false here rather than a failure.
    if (stream.Read(signature.data(), signature.size()) != signature.size() || signature != kSignature) return false;
    if (!ReadChunkHeader() || !IsChunk("IHDR")) return false;
    auto& p = Properties;
    p.ImageFlags = ifMotorolaOrder;
    // A wrong IHDR CRC raises the CRC error instead of returning false.
    ReadChunkData();
    if (chunkData_.size() != kIHDRSize) return false;
    const std::uint32_t width = GetU32BE(chunkData_, 0), height = GetU32BE(chunkData_, 4);
    // Zero sizes are refused, and sizes above INT_MAX too, because they are stored in signed
    // 32-bit fields.
    if (width == 0 || height == 0 || width > INT_MAX || height > INT_MAX) return false;
    p.ImageWidth = static_cast<std::int32_t>(width);
    p.ImageHeight = static_cast<std::int32_t>(height);
    // Only method 0 counts as deflate; LoadFromStream fails on anything else.
    p.CompressionKind = chunkData_[10] == 0 ? cmpDeflate : cmpUnknown;
    p.SampleBits = chunkData_[8];
    switch (chunkData_[9]) {
    case 0: p.PixelScheme = schGray; p.SampleCount = 1; break;
    case 2: p.PixelScheme = schRGB; p.SampleCount = 3; break;
    case 3: p.PixelScheme = schIndexed; p.SampleCount = 1; break;
    case 4: p.PixelScheme = schGrayAlpha; p.SampleCount = 1; break;
    case 6: p.PixelScheme = schRGBA; p.SampleCount = 4; break;
    default: p.PixelScheme = schUnknown; p.SampleCount = 1; break;
    }
    // RGB at depth 8 gives 3 * 8 = 24 bits.
    p.PixelBits = static_cast<std::uint8_t>(p.SampleCount * p.SampleBits);
    p.FilterKind = chunkData_[11];
    p.InterlacedData = chunkData_[12] != 0;
    p.AlphaPresent = p.PixelScheme == schGrayAlpha || p.PixelScheme == schRGBA || p.PixelScheme == schBGRA;
    // Scans the remaining chunks, image data included, for the first gAMA, stopping at IEND or at
    // the end of the stream. gAMA holds gamma times 100000, so 45455 gives 0.45455.
    while (ReadChunkHeader()) {
        if (IsChunk("gAMA")) {
            ReadChunkData();
            if (chunkData_.size() >= 4) p.GammaValue = static_cast<float>(GetU32BE(chunkData_, 0) / 100000.0);
            break;
        }
        if (IsChunk("IEND")) break;
        SkipChunk();
    }
    return true;
}

void TPNGGraphic::SetupColourDepth() {
    // Each accepted pair of colour type and depth configures the converter and sets the filter
    // distance pixelBytes_. Any other pair leaves the switch and fails with the invalid colour
    // format error.
    const unsigned d = bitDepth_;
    TColorManager& cm = *SampleConverter;
    auto configure = [&](TPixelScheme source, TPixelScheme target, std::uint8_t samples, std::uint8_t targetBits,
                         std::uint32_t pixelBytes) {
        cm.SetSourceScheme(source);
        cm.SetTargetScheme(target);
        cm.SetSourceSampleCount(samples);
        cm.SetTargetSampleCount(samples);
        cm.SetSourceSampleBits(static_cast<std::uint8_t>(d));
        cm.SetTargetSampleBits(targetBits);
        // Stays at least 1 because it is the filters' byte distance.
        pixelBytes_ = std::max<std::uint32_t>(pixelBytes, 1);
    };
    switch (colourType_) {
    case 0:
        if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) break;
        // Depth 2 is widened to a 4-bit target and depth 16 narrowed to 8; depths 1, 4 and 8 keep
        // their width, and the pixel format is taken from the converter's target.
        configure(schGray, schGray, 1, static_cast<std::uint8_t>(d == 2 ? 4 : d == 16 ? 8 : d), (d + 7) / 8);
        SetPixelFormat(cm.PixelFormatOf(cmTarget));
        SetPalette(cm.CreateGrayPalette(false));
        depthSet_ = true;
        return;
    case 2:
        if (d != 8 && d != 16) break;
        // RGB is stored as BGR in 24-bit pixels, with 16-bit samples narrowed to 8; the filter
        // distance is 3 or 6 bytes.
        configure(schRGB, schBGR, 3, 8, 3 * d / 8);
        SetPixelFormat(pf24bit);
        depthSet_ = true;
        return;
    case 3:
        if (d != 1 && d != 2 && d != 4 && d != 8) break;
        // 2-bit indices are stored in 4 bits, which is why ApplyTransparency maps indices by 5 and
        // by 3/15.
        configure(schIndexed, schIndexed, 1, static_cast<std::uint8_t>(d == 2 ? 4 : d), 1);
        SetPixelFormat(cm.PixelFormatOf(cmTarget));
        depthSet_ = true;
        return;
    case 4:
        if (d != 8 && d != 16) break;
        // Grey and alpha becomes 8-bit grey through a grey palette; its alpha samples go to
        // alphaPlane_ in TransferImage.
        configure(schGrayAlpha, schIndexed, 1, 8, 2 * d / 8);
        SetPixelFormat(pf8bit);
        SetPalette(cm.CreateGrayPalette(false));
        depthSet_ = true;
        return;
    case 6:
        if (d != 8 && d != 16) break;
        // RGBA goes straight to 32-bit BGRA, so ApplyTransparency only marks full alpha for it.
        configure(schRGBA, schBGRA, 4, 8, 4 * d / 8);
        SetPixelFormat(pf32bit);
        depthSet_ = true;
        return;
    default: break;
    }
    LoadFailedFmt(SInvalidColorFormat, {kLabel});
}

std::uint8_t TPNGGraphic::GreyLevelOf(std::uint32_t value) const {
    // A grey value of the image's bit depth as an 8-bit level.
    const std::uint32_t top = bitDepth_ >= 16 ? 65535u : (1u << bitDepth_) - 1;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, top) * 255u / top);
}

TColor TPNGGraphic::ColourOf16BitTriple(std::span<const std::uint8_t> data) const {
    std::array<std::uint8_t, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::uint32_t v = GetU16BE(data, 2 * i);
        // These fields are always 16-bit in the file. At depth 16 they are scaled (65535 gives
        // 255); at lower depths only the low byte is kept, so a value of 200 stays 200.
        c[i] = static_cast<std::uint8_t>(bitDepth_ == 16 ? v * 255u / 65535u : v & 0xFF);
    }
    return RGB(c[0], c[1], c[2]);
}

void TPNGGraphic::LoadFromStream(TStream& stream) {
    BeginLoad(stream);
    inflater_.reset();
    if (!ReadProperties(stream, 0)) LoadFailedFmt(SInvalidImage, {kLabel});
    // ReadProperties leaves the stream past the chunks it scanned, so the position goes back to
    // just after the signature, and IHDR is read again below as the current chunk.
    stream.SetPosition(StartPosition + 8);
    ProgressArea = Rect(0, 0, Properties.ImageWidth, 1);
    StartStage(SPreparing);
    // The same object can be loaded again, so the palette, transparency, background and metadata
    // state of an earlier load is reset here.
    palette_.reset();
    paletteAlpha_.clear();
    alphaPlane_.clear();
    haveKey_ = false;
    metadata_ = {};
    Metadata() = {};
    backgroundColour_ = clWhite;
    transparentColour_ = clNone;
    depthSet_ = imageDone_ = damaged_ = false;
    // Cleanup's destructor frees the inflater and buffers and ends the stage on every exit,
    // failures included. inflateInput_ is cleared together with chunkData_ because it points into
    // it.
    struct Cleanup {
        TPNGGraphic& Self;
        ~Cleanup() {
            Self.inflater_.reset();
            Self.chunkData_ = {};
            Self.inflateInput_ = {};
            Self.EndStage();
        }
    } cleanup{*this};

    ReadChunkHeader();
    ReadChunkData();  // IHDR
    // IHDR offsets 8 and 9: depth and colour type.
    bitDepth_ = chunkData_[8];
    colourType_ = chunkData_[9];
    TColorManager& cm = *SampleConverter;
    // 16-bit PNG samples are stored big-endian, and byte swapping is switched on for the input.
    cm.SetInputOptions(optSwapBytes);
    if (Properties.CompressionKind != cmpDeflate) LoadFailedFmt(SUnsupportedFeature, {SCompressionScheme, kLabel});

    // One inflater serves the whole image, since all IDAT chunks together carry a single zlib
    // stream.
    inflater_ = std::make_unique<TLZ77Decoder>(Z_PARTIAL_FLUSH, false);
    inflater_->BeginDecode();

    bool more = ReadChunkHeader();
    while (more) {
        // Only the first run of IDAT chunks is decoded. TransferImage reads through all
        // consecutive IDAT chunks and leaves the chunk after them current, or clears haveChunk_
        // when the file ends inside them. A later IDAT finds imageDone_ set, is not a metadata
        // chunk, and so reaches the critical-chunk failure.
        if (IsChunk("IDAT") && !imageDone_) {
            EndStage();
            TransferImage();
            if (!haveChunk_) break;
            // The chunk after the data is not tested against PLTE, gAMA, bKGD or tRNS: unless it
            // is a metadata chunk, it goes to the skip and critical-chunk checks below.
            if (CollectMetadataChunk()) {
                more = ReadChunkHeader();
                continue;
            }
        } else if (CollectMetadataChunk()) {
            more = ReadChunkHeader();
            continue;
        } else if (IsChunk("PLTE")) {
            // A palette whose length is not a multiple of three fails before its data is read.
            if (chunkLength_ % 3 != 0) LoadFailedFmt(SInvalidPalette, {kLabel});
            ReadChunkData();
            // PLTE of other colour types is read, with its CRC checked, and then ignored. For
            // palette pictures the converter is configured first, then the palette is built from
            // chunkLength_ / 3 interleaved triples.
            if (colourType_ == 3) {
                SetupColourDepth();
                palette_ = cm.CreateColourPalette(chunkData_, plInterleaved8, chunkLength_ / 3, false);
            }
            more = ReadChunkHeader();
            continue;
        } else if (IsChunk("gAMA")) {
            ReadChunkData();
            // Output gamma is switched on and the picture marked gamma corrected only when the
            // chunk holds at least four bytes.
            if (chunkData_.size() >= 4) {
                cm.SetGamma(static_cast<float>(GetU32BE(chunkData_, 0) / 100000.0), 2.2f);
                cm.SetOutputOptions(cm.OutputOptions() | optGamma);
                Properties.ImageFlags |= ifGammaCorrected;
            }
            more = ReadChunkHeader();
            continue;
        } else if (IsChunk("bKGD")) {
            ReadChunkData();
            // The bKGD layout follows the colour type: three 16-bit samples for RGB and RGBA, one
            // for grey, one index byte for palettes. A palette index is used only once PLTE has
            // been read and the index lies within it; otherwise the background stays white.
            if ((colourType_ == 2 || colourType_ == 6) && chunkData_.size() >= 6) {
                backgroundColour_ = ColourOf16BitTriple(chunkData_);
            } else if ((colourType_ == 0 || colourType_ == 4) && chunkData_.size() >= 2) {
                const std::uint8_t level = GreyLevelOf(GetU16BE(chunkData_, 0));
                backgroundColour_ = RGB(level, level, level);
            } else if (colourType_ == 3 && !chunkData_.empty() && palette_ && chunkData_[0] < palette_->size()) {
                backgroundColour_ = ToColor((*palette_)[chunkData_[0]]);
            }
            more = ReadChunkHeader();
            continue;
        } else if (IsChunk("tRNS")) {
            ReadChunkData();
            // For grey and RGB, tRNS is a colour key. It is kept both as an 8-bit colour for
            // TransparentColour and as raw samples, which TransferImage compares with each pixel.
            if (colourType_ == 0 && chunkData_.size() >= 2) {
                const std::uint8_t level = GreyLevelOf(GetU16BE(chunkData_, 0));
                transparentColour_ = RGB(level, level, level);
                keySamples_ = {GetU16BE(chunkData_, 0), 0, 0};
                haveKey_ = true;
            } else if (colourType_ == 2 && chunkData_.size() >= 6) {
                transparentColour_ = ColourOf16BitTriple(chunkData_);
                keySamples_ = {GetU16BE(chunkData_, 0), GetU16BE(chunkData_, 2), GetU16BE(chunkData_, 4)};
                haveKey_ = true;
            } else if (colourType_ == 3) {
                // For palettes, tRNS holds one alpha byte per entry, and at most 256 are kept.
                // Entries past its end count as opaque in ApplyTransparency.
                paletteAlpha_.assign(chunkData_.begin(), chunkData_.begin() + std::min<std::ptrdiff_t>(
                                                                                  std::ssize(chunkData_), 256));
            }
            more = ReadChunkHeader();
            continue;
        }
        // Every other chunk is passed over; IEND ends the file, an unknown critical chunk the load.
        SkipChunk();
        // IsChunk still sees the type after the skip, since SkipChunk only moves the stream.
        if (IsChunk("IEND")) break;
        // A clear bit 5 in the first type byte (an upper-case letter) marks a critical chunk this
        // reader does not know, and the load fails instead of ignoring it.
        if ((chunkType_[0] & 0x20) == 0) LoadFailed(SUnknownCriticalChunk);
        more = ReadChunkHeader();
    }
    // Reached at IEND or when no header is left. A picture cut short still loads, and only the
    // damaged-data warning follows.
    inflater_->EndDecode();
    metadata_.Finish(Metadata());
    ApplyTransparency();
    if (damaged_) WarnDamagedData(kLabel);
}

bool TPNGGraphic::CollectMetadataChunk() {
    // Without a current header there is nothing to collect.
    if (!haveChunk_) return false;
    const std::string_view type(chunkType_.data(), chunkType_.size());
    if (!TPngMetadataReader::Reads(type)) return false;
    const std::uint64_t left = static_cast<std::uint64_t>(BytesLeft(*InputStream));
    // A cut-off chunk is dropped and the stream moved to its end, so the caller's next
    // ReadChunkHeader fails and the chunk loop ends.
    if (static_cast<std::uint64_t>(chunkLength_) + 4 > left) {
        ReportWarning("PNG " + std::string(type) + " chunk is cut off by the end of the file; it is dropped.");
        InputStream->Seek(0, soEnd);
        return true;
    }
    chunkData_.resize(chunkLength_);
    InputStream->ReadBuffer(chunkData_.data(), chunkData_.size(), ShortRead);
    const std::uint32_t stored = InputStream->ReadDWordBE(ShortRead);
    // A bad CRC only drops the chunk with a warning; true is still returned because the chunk has
    // been consumed.
    runningCRC_ = static_cast<std::uint32_t>(crc32(runningCRC_, chunkData_.data(), static_cast<uInt>(chunkData_.size())));
    if (runningCRC_ != stored)
        ReportWarning("PNG " + std::string(type) + " chunk fails its CRC check; it is dropped.");
    else
        metadata_.Add(type, chunkData_);
    return true;
}

void TPNGGraphic::ApplyTransparency() {
    TPictureMetadata& m = Metadata();
    // No image data was loaded, so there is nothing to change.
    if (Width() == 0 || Height() == 0) return;
    if (colourType_ == 6) {
        m.Alpha = TAlphaKind::Full;
        return;
    }
    TAlphaKind kind = TAlphaKind::Binary;
    // Palette alpha falls into cases. No tRNS or all 255 leaves the picture as it is. Only 0 and
    // 255 with a single 0 keeps it indexed with that transparent index. Any value in between gives
    // full alpha, and several zeros give binary alpha, both through the 32-bit conversion below.
    if (colourType_ == 3) {
        if (paletteAlpha_.empty()) return;
        int transparent = -1, zeros = 0;
        for (std::size_t i = 0; i < paletteAlpha_.size(); ++i) {
            if (paletteAlpha_[i] == 0) {
                ++zeros;
                transparent = static_cast<int>(i);
            } else if (paletteAlpha_[i] != 255) {
                kind = TAlphaKind::Full;
            }
        }
        if (kind == TAlphaKind::Binary && zeros == 0) return;  // every entry opaque
        if (kind == TAlphaKind::Binary && zeros == 1) {
            // 2-bit indices are held as 4-bit ones, spread over the resampled palette.
            m.Alpha = TAlphaKind::Binary;
            // A 2-bit index t is the 4-bit index t * 5, so index 2 becomes 10.
            m.TransparentIndex = bitDepth_ == 2 ? transparent * 5 : transparent;
            return;
        }
    } else if (alphaPlane_.empty()) {
        return;
    } else if (colourType_ == 4) {
        kind = TAlphaKind::Full;
    }

    // The rows as loaded become a 32-bit surface; its alpha comes from the palette's tRNS or the plane.
    TBitmap loaded;
    // loaded takes the pixels, palette and metadata, the metadata is moved back, and this object
    // is then reshaped to 32 bits.
    loaded.TakeOver(*this);
    Metadata() = std::move(loaded.Metadata());
    const int width = loaded.Width(), height = loaded.Height();
    Reshape(width, height, pf32bit, {});
    const TPixelFormat format = loaded.PixelFormat();
    // Indexed surfaces of 1, 4 or 8 bits, grey pictures included through their grey palette, are
    // unpacked to one index per pixel; any other format is read as 24-bit BGR.
    const unsigned indexBits = format == pf1bit ? 1 : format == pf4bit ? 4 : format == pf8bit ? 8 : 0;
    const TPalette& palette = loaded.Palette();
    std::vector<std::uint8_t> indices(indexBits ? static_cast<std::size_t>(width) : 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = loaded.ScanLine(y);
        std::uint8_t* dst = ScanLine(y);
        const std::uint8_t* alpha = alphaPlane_.empty() ? nullptr : alphaPlane_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (indexBits) UnpackIndices(src, indexBits, 0, indices.size(), indices.data());
        for (int x = 0; x < width; ++x, dst += 4) {
            std::uint8_t a = 255;
            if (indexBits) {
                const std::uint8_t i = indices[static_cast<std::size_t>(x)];
                // An index outside the palette gives a zeroed entry.
                const TPaletteEntry e = i < palette.size() ? palette[i] : TPaletteEntry{};
                dst[0] = e.peBlue;
                dst[1] = e.peGreen;
                dst[2] = e.peRed;
                // Maps a 4-bit index back to the 2-bit file index for the tRNS lookup: 10 * 3 / 15
                // = 2.
                const std::size_t fileIndex = bitDepth_ == 2 ? i * 3u / 15u : i;
                if (fileIndex < paletteAlpha_.size()) a = paletteAlpha_[fileIndex];
            } else {
                std::memcpy(dst, src + 3 * x, 3);
            }
            // When the alpha plane is present, it takes precedence over the palette alpha.
            dst[3] = alpha ? alpha[x] : a;
        }
    }
    Metadata().Alpha = kind;
}

bool TPNGGraphic::FetchImageData() {
    while (IsChunk("IDAT")) {
        const std::uint64_t left = static_cast<std::uint64_t>(BytesLeft(*InputStream));
        // When the file ends inside this chunk, only the bytes present are read and haveChunk_ is
        // cleared so that no further chunk is looked for.
        if (static_cast<std::uint64_t>(chunkLength_) + 4 > left) {
            // The file ends inside this chunk: what it holds is inflated, without a CRC to check.
            chunkData_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength_, left)));
            chunkData_.resize(InputStream->Read(chunkData_.data(), chunkData_.size()));
            haveChunk_ = false;
            inflateInput_ = chunkData_;
            return !chunkData_.empty();
        }
        // The next header is read at once so the caller can see whether more IDAT follows.
        // ReadChunkHeader leaves chunkData_ alone, so inflateInput_ stays valid, and empty IDAT
        // chunks loop on to the next one.
        ReadChunkData();
        inflateInput_ = chunkData_;
        ReadChunkHeader();
        if (!inflateInput_.empty()) return true;
    }
    return false;
}

bool TPNGGraphic::ReadRow(std::span<std::uint8_t> row) {
    std::span<std::uint8_t> missing = row;
    while (!missing.empty()) {
        // Data is fetched only when the current chunk's bytes are used up. When no IDAT is left,
        // false is returned with the row only partly filled.
        if (inflateInput_.empty() && !FetchImageData()) return false;
        inflater_->Decode(inflateInput_, missing, inflateInput_.size(), missing.size());
        switch (inflater_->LastResult()) {
        case Z_OK: break;
        // The end of the zlib stream is accepted only when it fills the row exactly and uses up
        // the fetched input; anything else counts as extra compressed data.
        case Z_STREAM_END:
            if (!missing.empty() || !inflateInput_.empty()) LoadFailedFmt(SExtraCompressedData, {kLabel});
            return true;
        default: LoadFailedFmt(SCompressionError, {kLabel});
        }
    }
    return true;
}

void TPNGGraphic::TransferImage() {
    StartStage(STransfering);
    // Set first, so that no later IDAT chunk is decoded again.
    imageDone_ = true;
    // Still unset when no palette PLTE came before the data, for example in every non-palette
    // picture.
    if (!depthSet_) SetupColourDepth();
    if (palette_) SetPalette(*palette_);
    const std::uint64_t width = static_cast<std::uint32_t>(Properties.ImageWidth);
    const std::uint64_t height = static_cast<std::uint32_t>(Properties.ImageHeight);
    // Before the surface is allocated, the size is checked together with the bytes left in the
    // stream plus the current chunk's length.
    if (!PictureSizeAllowed(width, height, static_cast<std::uint64_t>(BytesLeft(*InputStream)) + chunkLength_))
        LoadFailedFmt(SInvalidImage, {kLabel});
    SetSize(static_cast<int>(width), static_cast<int>(height));
    // A new surface is white already; any other background is painted.
    if (backgroundColour_ != clWhite) {
        TCanvas& canvas = Canvas();
        canvas.Brush.Color = backgroundColour_;
        canvas.Brush.Style = bsSolid;
        canvas.FillRect(Rect(0, 0, static_cast<int>(width), static_cast<int>(height)));
    }
    if (transparentColour_ != clNone) SetTransparent(true);

    const unsigned d = bitDepth_;
    const std::size_t bpp = pixelBytes_;
    // Samples per pixel: at depth 16 each sample takes two bytes of pixelBytes_; below 8 bits
    // pixelBytes_ is 1, and so is samples.
    const std::size_t samples = d == 16 ? bpp / 2 : bpp;
    // Bytes of a filtered row of the given pixel count, without the filter byte. Width 10 at depth
    // 4 gives (40 + 7) / 8 = 5; three pixels of 16-bit RGB give 6 * 3 = 18.
    auto rowBytes = [&](std::uint64_t pixels) { return static_cast<std::size_t>((pixels * d + 7) / 8 * samples); };
    // Current and prior row, each with its filter-type byte first.
    std::vector<std::uint8_t> current(rowBytes(width) + 1), prior(rowBytes(width) + 1);
    TColorManager& cm = *SampleConverter;
    bool complete = true;
    // Grey and alpha, or a colour key: the alpha of every pixel is taken from the file's samples.
    if (colourType_ == 4 || (haveKey_ && (colourType_ == 0 || colourType_ == 2)))
        alphaPlane_.assign(static_cast<std::size_t>(width * height), 255);
    // A colour key compares one sample for grey and three for RGB.
    const std::size_t colours = colourType_ == 2 ? 3 : 1;
    auto takeAlpha = [&](const std::uint8_t* source, std::uint64_t y, std::uint64_t firstColumn, std::uint64_t step,
                         std::uint64_t passWidth) {
        // The plane is indexed by picture columns, and the pass's k-th pixel lands at firstColumn
        // + k * step.
        std::uint8_t* plane = alphaPlane_.data() + y * width;
        for (std::uint64_t k = 0; k < passWidth; ++k) {
            std::uint8_t a;
            if (colourType_ == 4) {
                // Grey and alpha come in pairs: sample 2k is grey, 2k + 1 alpha.
                a = Alpha8(SampleAt(source, 2 * k + 1, d), d);
            } else {
                bool key = true;
                for (std::size_t c = 0; c < colours; ++c)
                    key = key && SampleAt(source, colours * k + c, d) == keySamples_[c];
                // A pixel is transparent only when every colour sample equals the key's raw value.
                a = key ? 0 : 255;
            }
            plane[firstColumn + k * step] = a;
        }
    };

    auto readPass = [&](std::uint64_t firstRow, std::uint64_t rowStep, std::uint64_t firstColumn,
                        std::uint64_t columnStep, std::uint64_t passWidth, std::uint8_t mask, bool progress) {
        const std::size_t n = rowBytes(passWidth);
        // The prior row is zeroed at the start of each pass, since each pass is filtered as an
        // image of its own.
        std::fill_n(prior.begin(), n + 1, 0);
        for (std::uint64_t y = firstRow; y < height && complete; y += rowStep) {
            // When the data ends inside a row, complete is cleared and every pass stops. The rest
            // of the picture keeps its background, and the load warns of damaged data.
            if (!ReadRow({current.data(), n + 1})) {
                complete = false;
                break;
            }
            // current[0] is the filter-type byte. The conversion writes to the scan line and
            // leaves current as it is, so current can serve as the unfiltered prior row of the
            // next step.
            Unfilter(current[0], current.data() + 1, prior.data() + 1, n, bpp);
            const std::uint8_t* source = current.data() + 1;
            cm.ConvertRow(std::span<const std::uint8_t* const>(&source, 1), ScanLine(static_cast<int>(y)),
                          static_cast<std::uint32_t>(width), mask);
            if (!alphaPlane_.empty()) takeAlpha(source, y, firstColumn, columnStep, passWidth);
            if (progress) RowDone(static_cast<int>(y), static_cast<int>(height));
            // The swap makes this row the next prior row without copying.
            std::swap(current, prior);
        }
    };

    if (!Properties.InterlacedData) {
        readPass(0, 1, 0, 1, width, 0xFF, true);
    } else {
        for (const PassLayout& pass : kAdam7) {
            // A pass whose first column lies beyond the width holds no pixels and no data, so it
            // is skipped; a pass whose first row lies beyond the height reads no rows in readPass.
            if (pass.FirstColumn >= width) continue;
            // Width 10, first column 4 and step 8 give (10 + 8 - 4 - 1) / 8 = 1 column.
            const std::uint64_t passWidth = (width + pass.ColumnStep - pass.FirstColumn - 1) / pass.ColumnStep;
            readPass(pass.FirstRow, pass.RowStep, pass.FirstColumn, pass.ColumnStep, passWidth, pass.Mask,
                     pass.Mask == 0xFF);
            if (!complete) break;
        }
    }
    if (!complete) damaged_ = true;
    // Further IDAT chunks are read (their CRCs checked) and passed over.
    while (IsChunk("IDAT")) {
        // If the file ends inside a trailing IDAT chunk, haveChunk_ is cleared, and LoadFromStream
        // then stops its chunk loop.
        if (static_cast<std::uint64_t>(chunkLength_) + 4 > static_cast<std::uint64_t>(BytesLeft(*InputStream))) {
            haveChunk_ = false;
            break;
        }
        ReadChunkData();
        ReadChunkHeader();
    }
    EndStage();
}

} // namespace quorvix
