// Assembly of a TIFF picture from its blocks: strips or tiles, samples together or in separate
// planes, each decoded, its differencing undone and its units put in place in a band of rows.
#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "formats/ColorConverters.h"
#include "formats/tiff/TIFFCompression.h"
#include "formats/tiff/TIFFGraphic.h"
#include "formats/tiff/TIFFTags.h"
#include "platform/PictureSize.h"

namespace quorvix {
namespace {

using namespace tiff;

// Undoes floating-point differencing (predictor 3) of one row of pixels samples each of
// sampleBytes bytes: the row holds the samples' bytes in planes, most significant first, each
// byte differenced from the one step bytes before it. The samples are put back in the file's
// byte order; scratch is working room.
void UndoFloatDifferencing(std::span<std::uint8_t> row, std::size_t pixels, std::size_t step, std::size_t sampleBytes,
                           bool bigEndian, std::vector<std::uint8_t>& scratch) {
    const std::size_t samples = pixels * step, bytes = samples * sampleBytes;
    if (sampleBytes == 0 || bytes > row.size()) return;
    for (std::size_t i = step; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
    scratch.assign(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(bytes));
    for (std::size_t b = 0; b < sampleBytes; ++b) {
        const std::uint8_t* plane = scratch.data() + b * samples;
        const std::size_t at = bigEndian ? b : sampleBytes - 1 - b;
        for (std::size_t i = 0; i < samples; ++i) row[i * sampleBytes + at] = plane[i];
    }
}

// Adds to each of count bytes the byte Step places before it, keeping the Step running sums
// in registers rather than reading back what was just stored.
template <std::size_t Step>
void AddLeftBytes(std::uint8_t* p, std::size_t count) {
    if (count <= Step) return;
    std::uint8_t sum[Step];
    for (std::size_t k = 0; k < Step; ++k) sum[k] = p[k];
    std::size_t i = Step;
    for (; i + Step <= count; i += Step)
        for (std::size_t k = 0; k < Step; ++k) p[i + k] = sum[k] = static_cast<std::uint8_t>(sum[k] + p[i + k]);
    for (; i < count; ++i) p[i] = static_cast<std::uint8_t>(p[i] + p[i - Step]);
}

// Undoes horizontal differencing (predictor 2) of one row of pixels samples each: every sample
// adds the one step samples before it. 16- and 32-bit samples add as numbers in the file's
// byte order; 8-bit samples as bytes, as do samples of other sizes, byte by byte over the steps
// of AddPrevious1/3/4.
void UndoDifferencing(std::span<std::uint8_t> row, std::size_t pixels, std::size_t step, std::uint32_t sampleBits,
                      bool bigEndian) {
    if (pixels < 2) return;
    if (sampleBits == 16) {
        const std::size_t count = std::min(pixels * step, row.size() / 2);
        for (std::size_t i = step; i < count; ++i) {
            std::uint8_t* v = row.data() + 2 * i;
            const std::uint8_t* u = v - 2 * step;
            const unsigned sum = bigEndian ? ((v[0] << 8 | v[1]) + (u[0] << 8 | u[1])) : ((v[1] << 8 | v[0]) + (u[1] << 8 | u[0]));
            v[bigEndian ? 0 : 1] = static_cast<std::uint8_t>(sum >> 8);
            v[bigEndian ? 1 : 0] = static_cast<std::uint8_t>(sum);
        }
    } else if (sampleBits == 32) {
        const std::size_t count = std::min(pixels * step, row.size() / 4);
        for (std::size_t i = step; i < count; ++i) {
            std::uint8_t* v = row.data() + 4 * i;
            const std::uint8_t* u = v - 4 * step;
            unsigned carry = 0;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::size_t at = bigEndian ? 3 - k : k;
                const unsigned sum = v[at] + u[at] + carry;
                v[at] = static_cast<std::uint8_t>(sum);
                carry = sum >> 8;
            }
        }
    } else if (sampleBits == 8) {
        const std::size_t count = std::min(pixels * step, row.size());
        switch (step) {
        case 1: AddLeftBytes<1>(row.data(), count); break;
        case 3: AddLeftBytes<3>(row.data(), count); break;
        case 4: AddLeftBytes<4>(row.data(), count); break;
        default:
            for (std::size_t i = step; i < count; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - step]);
        }
    } else if (step == 3) {
        AddPrevious3(row, pixels - 1);
    } else if (step == 4) {
        AddPrevious4(row, pixels - 1);
    } else {
        AddPrevious1(row, pixels - 1);
    }
}

// Puts count units of unitBits bits, packed in source, into target from bit targetBit on, one
// unit every strideBits bits. Whole bytes are copied as bytes; anything else bit by bit.
void PlaceUnits(const std::uint8_t* source, std::span<std::uint8_t> target, std::uint64_t targetBit,
                std::uint32_t strideBits, std::uint32_t unitBits, std::size_t count) {
    if (targetBit % 8 == 0 && unitBits == strideBits) {
        const std::uint64_t at = targetBit / 8;
        const std::size_t bytes = static_cast<std::size_t>(
            std::min<std::uint64_t>((std::uint64_t{count} * unitBits + 7) / 8, target.size() - std::min<std::uint64_t>(at, target.size())));
        if (bytes > 0) std::memcpy(target.data() + at, source, bytes);
        return;
    }
    if (targetBit % 8 == 0 && unitBits % 8 == 0 && strideBits % 8 == 0) {
        const std::size_t unit = unitBits / 8, stride = strideBits / 8;
        const std::size_t at = static_cast<std::size_t>(targetBit / 8);
        for (std::size_t i = 0; i < count && at + i * stride + unit <= target.size(); ++i)
            std::memcpy(target.data() + at + i * stride, source + i * unit, unit);
        return;
    }
    for (std::size_t i = 0; i < count; ++i)
        for (std::uint32_t b = 0; b < unitBits; ++b) {
            const std::uint64_t from = std::uint64_t{i} * unitBits + b;
            const std::uint64_t to = targetBit + std::uint64_t{i} * strideBits + b;
            if (to / 8 >= target.size()) return;
            const bool bit = (source[from / 8] >> (7 - from % 8)) & 1;
            const auto mask = static_cast<std::uint8_t>(0x80u >> (to % 8));
            target[to / 8] = static_cast<std::uint8_t>(bit ? target[to / 8] | mask : target[to / 8] & ~mask);
        }
}

// Grey and alpha samples (8 bits, or 16 bits of which the high byte is taken) as 32-bit pixels:
// grey in blue, green and red, alpha in the fourth byte.
void ExpandGreyAlpha(const std::uint8_t* row, std::uint8_t* bgra, std::uint32_t width, std::uint32_t sampleBits,
                     bool bigEndian, bool whiteIsZero) {
    const std::size_t step = sampleBits == 16 ? 2 : 1, high = sampleBits == 16 && !bigEndian ? 1 : 0;
    const std::uint8_t flip = whiteIsZero ? 0xFF : 0;
    for (std::uint32_t x = 0; x < width; ++x, row += 2 * step, bgra += 4) {
        bgra[0] = bgra[1] = bgra[2] = static_cast<std::uint8_t>(row[high] ^ flip);
        bgra[3] = row[step + high];
    }
}

// True when the colour manager turns 8-bit red, green, blue into blue, green, red unchanged:
// tried on a row that holds every value in every sample.
bool OnlyReversesRgb(TColorManager& cm) {
    constexpr std::uint32_t count = 256;
    std::array<std::uint8_t, 3 * count> rgb{}, bgr{}, want{};
    for (std::uint32_t i = 0; i < count; ++i) {
        rgb[3 * i] = want[3 * i + 2] = static_cast<std::uint8_t>(i);
        rgb[3 * i + 1] = want[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
        rgb[3 * i + 2] = want[3 * i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    if (cm.SourceRowBytes(count) != rgb.size() || cm.TargetRowBytes(count) != bgr.size()) return false;
    cm.ConvertRow(std::span<const std::uint8_t>(rgb), std::span<std::uint8_t>(bgr), count);
    return bgr == want;
}

// Puts count pixels of 8-bit red, green, blue into bgr as blue, green, red, adding up the
// horizontal differences on the way when differenced holds.
void RgbToBgr(const std::uint8_t* rgb, std::uint8_t* bgr, std::uint32_t count, bool differenced) {
    if (differenced) {
        std::uint8_t r = 0, g = 0, b = 0;
        for (std::uint32_t i = 0; i < count; ++i, rgb += 3, bgr += 3) {
            bgr[2] = r = static_cast<std::uint8_t>(r + rgb[0]);
            bgr[1] = g = static_cast<std::uint8_t>(g + rgb[1]);
            bgr[0] = b = static_cast<std::uint8_t>(b + rgb[2]);
        }
    } else {
        for (std::uint32_t i = 0; i < count; ++i, rgb += 3, bgr += 3) {
            bgr[0] = rgb[2];
            bgr[1] = rgb[1];
            bgr[2] = rgb[0];
        }
    }
}

} // namespace

void TTIFFGraphic::PaintBlankRows(std::int32_t first, std::int32_t last) {
    if (!UnpaintedSurface_) return;
    for (std::int32_t y = std::max(first, 0); y < std::min(last, Height()); ++y) std::memset(ScanLine(y), 0xFF, RowDataBytes());
}

bool TTIFFGraphic::LoadBlocks(TStream& stream, TPixelScheme source, std::unique_ptr<TDecoder>& decoder) {
    // Rows not reached before an error are blank as well.
    Properties.RowIndex = 0;
    try {
        const bool damaged = LoadBlockRows(stream, source, decoder);
        PaintBlankRows(Properties.RowIndex, Properties.ImageHeight);
        return damaged;
    } catch (...) {
        PaintBlankRows(Properties.RowIndex, Properties.ImageHeight);
        throw;
    }
}

bool TTIFFGraphic::LoadBlockRows(TStream& stream, TPixelScheme source, std::unique_ptr<TDecoder>& decoder) {
    auto& p = Properties;
    TColorManager& cm = *SampleConverter;
    const bool tiled = (p.ImageFlags & ifTiled) != 0;
    const std::vector<std::uint64_t> offsets = TagOffsetList(stream, tiled ? tgTileOffsets : tgStripOffsets);
    const std::vector<std::uint64_t> byteCounts = TagOffsetList(stream, tiled ? tgTileByteCounts : tgStripByteCounts);
    const std::uint64_t fileBytes = BytesFrom(stream, StartPosition);
    const auto width = static_cast<std::uint32_t>(p.ImageWidth);
    const bool separatePlanes = p.PlaneLayout == 2 && p.SampleCount > 1;

    // Separate planes: every sample of the picture is a picture of its own, stored block by
    // block after the blocks of the sample before it.
    const std::uint32_t planes = separatePlanes ? p.SampleCount : 1;
    // Subsampled chroma planes are smaller than the picture; they stay refused.
    if (planes > 1 && source == schYCbCr && (p.ChromaSampling[0] != 1 || p.ChromaSampling[1] != 1))
        UnsupportedCompression();
    if (tiled && !PictureSizeAllowed(p.TileSizeX, p.TileSizeY, fileBytes)) InvalidImage();
    const std::uint32_t blockWidth = tiled ? p.TileSizeX : width;
    const std::uint32_t pixelBits = PixelBits();
    const std::uint32_t blockPixelBits = planes > 1 ? p.SampleBits : pixelBits;
    const std::uint64_t blockLineBytes = (std::uint64_t{blockPixelBits} * blockWidth + 7) / 8;
    if (blockLineBytes == 0 || blockLineBytes > std::numeric_limits<std::uint32_t>::max()) InvalidImage();

    // The properties of one block as the decoders see them: a tile is a picture of its own.
    if (p.CompressionKind == cmpJPEG) p.JPEGTableData = TagByteList(stream, tgJPEGTables);
    TImageProperties block = p;
    if (tiled) {
        block.ImageWidth = static_cast<std::int32_t>(p.TileSizeX);
        block.ImageHeight = static_cast<std::int32_t>(p.TileSizeY);
        block.StripRows = {p.TileSizeY};
        block.RowIndex = 0;
    }
    block.LineBytes = static_cast<std::uint32_t>(blockLineBytes);
    const bool undoDifferencing = p.CompressionKind != cmpNone && p.PredictorKind == 2;
    const bool undoFloatDifferencing = p.CompressionKind != cmpNone && p.PredictorKind == 3 && p.SampleBits % 8 == 0;
    std::vector<std::uint8_t> scratch;
    // Rows each tile column of a band received, and a row converted aside when some did not.
    std::vector<std::size_t> columnRows;
    std::vector<std::uint8_t> converted(RowDataBytes());
    const auto surfaceBits = static_cast<std::uint64_t>(BitsPerPixel(PixelFormat()));
    const bool reversedBits = (p.ImageFlags & ifBitsReversed) != 0;
    const std::uint32_t t4Options = TagValue(tgT4Options, 0);
    const bool reportsOutput = ReportsOutput(p.CompressionKind, t4Options);
    std::optional<TOldJPEGStream> oldJPEG;
    if (p.CompressionKind == cmpOldJPEG && !tiled && planes == 1) oldJPEG = ReadOldJPEG(stream, offsets, byteCounts);
    decoder = MakeDecoder(block, t4Options, std::move(oldJPEG));
    if (decoder) decoder->BeginDecode();

    EndStage();
    StartStage(STransfering);
    p.RowIndex = 0;

    const std::int32_t height = p.ImageHeight;
    // Blocks of one plane: tiles across and down, or strips.
    const std::uint32_t across = tiled ? static_cast<std::uint32_t>((std::uint64_t{width} + p.TileSizeX - 1) / p.TileSizeX) : 1;
    std::uint64_t bands;
    if (tiled) {
        bands = (std::uint64_t(height) + p.TileSizeY - 1) / p.TileSizeY;
    } else if (planes > 1) {
        const std::uint64_t rowsPerStrip = p.StripRows[0] == 0 ? std::uint64_t(height) : p.StripRows[0];
        bands = (std::uint64_t(height) + rowsPerStrip - 1) / rowsPerStrip;
    } else {
        bands = offsets.size();
    }
    p.StripIndex = 0;
    p.StripTotal = static_cast<std::int32_t>(std::min<std::uint64_t>(bands, std::numeric_limits<std::int32_t>::max()));
    const std::uint64_t blocksPerPlane = bands * across;

    bool damaged = false;
    // Coded bytes left to take: blocks of honest files do not overlap, so together they
    // cannot hold more than the file.
    std::uint64_t codedBudget = fileBytes;
    std::vector<std::uint8_t> coded, blockData, band;
    // A band of a single block (strips of samples kept together) needs no assembling: its
    // rows are converted where they were decoded.
    const bool blockIsBand = planes == 1 && across == 1;
    const std::size_t predictorStep = planes > 1 ? 1 : p.SampleCount;
    const bool bigEndian = (p.ImageFlags & ifMotorolaOrder) != 0;
    // 8-bit RGB in strips that the colour manager would only reorder (the common photo) goes
    // to the surface in one pass per row, differencing undone on the way.
    const bool directRgb = blockIsBand && source == schRGB && p.SampleCount == 3 && p.SampleBits == 8 &&
                           PixelFormat() == pf24bit && !Mapper_ && !CmykProfile_ && !GreyAlpha_ && !AssociatedAlpha_ &&
                           !undoFloatDifferencing && OnlyReversesRgb(cm);
    // Undoes the differencing of one row of a block.
    auto undoPrediction = [&](std::span<std::uint8_t> row) {
        if (undoFloatDifferencing)
            UndoFloatDifferencing(row, blockWidth, predictorStep, p.SampleBits / 8, bigEndian, scratch);
        else if (undoDifferencing)
            UndoDifferencing(row, blockWidth, predictorStep, p.SampleBits, bigEndian);
    };

    // Subsampled YCbCr (not JPEG) is stored in data units: for every h x v pixels, h x v luma
    // samples, then one Cb and one Cr sample; a row of units covers v rows of the picture.
    const std::uint32_t unitWidth = source == schYCbCr ? p.ChromaSampling[0] : 1;
    const std::uint32_t unitHeight = source == schYCbCr ? p.ChromaSampling[1] : 1;
    const bool dataUnits = (unitWidth != 1 || unitHeight != 1) && planes == 1;
    if (dataUnits && (p.SampleCount != 3 || p.SampleBits != 8 || unitWidth == 0 || unitHeight == 0))
        UnsupportedCompression();
    const std::size_t unitsAcross = dataUnits ? (std::size_t{blockWidth} + unitWidth - 1) / unitWidth : 0;
    const std::size_t unitRowBytes = unitsAcross * (std::size_t{unitWidth} * unitHeight + 2);
    std::vector<std::uint8_t> units;
    // Bytes that rows rows of a block take as stored.
    auto storedBytes = [&](std::size_t rows) {
        return dataUnits ? (rows + unitHeight - 1) / unitHeight * unitRowBytes : rows * block.LineBytes;
    };

    // Reads block index into blockData (storedBytes(rows) bytes, zeros where the file holds
    // nothing) and answers the number of bytes that received data: none for a block the file
    // does not hold, those read for uncompressed data, all for coded data unless the decoder
    // tells how far it got.
    auto readStored = [&](std::uint64_t index, std::size_t rows) -> std::size_t {
        const std::size_t wanted = storedBytes(rows);
        // Decoders that tell how far they got have the rest cleared after them; all other
        // blocks start from zeros.
        if (decoder && reportsOutput)
            blockData.resize(wanted);
        else
            blockData.assign(wanted, 0);
        if (index >= offsets.size()) {
            damaged = true;
            return 0;
        }
        const std::int64_t at = PositionOf(offsets[static_cast<std::size_t>(index)]);
        const std::uint64_t available = BytesFrom(stream, at);
        if (available == 0) {
            damaged = true;
            return 0;
        }
        stream.SetPosition(at);
        if (!decoder) {
            // Uncompressed rows are taken as far as the file holds them.
            const std::size_t got = stream.Read(blockData.data(), wanted);
            if (got < wanted) damaged = true;
            // Fill order 2 (least significant bit first), which the fax decoders undo
            // themselves, applies to the stored bytes as they are.
            if (reversedBits) ReverseBitOrder(std::span(blockData).first(got));
            return got;
        }
        std::uint64_t count = available;
        if (index < byteCounts.size())
            count = byteCounts[static_cast<std::size_t>(index)];
        else
            damaged = true;
        if (count > available || count > codedBudget) {
            damaged = true;
            count = std::min(available, codedBudget);
        }
        codedBudget -= count;
        coded.resize(static_cast<std::size_t>(count));
        stream.ReadBuffer(coded.data(), coded.size());
        std::span<const std::uint8_t> in(coded);
        std::span<std::uint8_t> out(blockData);
        decoder->Decode(in, out, coded.size(), blockData.size());
        if (reportsOutput && !out.empty()) {
            // Rows the decoder did not reach stay blank, as does the rest of the last one.
            damaged = true;
            std::fill(out.begin(), out.end(), std::uint8_t{0});
            return blockData.size() - out.size();
        }
        return wanted;
    };

    // Reads block index into blockData as rows rows of block.LineBytes and answers the number
    // of rows that received data; data units are spread over the pixels they cover.
    auto readBlock = [&](std::uint64_t index, std::size_t rows) -> std::size_t {
        const std::size_t bytes = readStored(index, rows);
        if (!dataUnits) return (bytes + block.LineBytes - 1) / block.LineBytes;
        units.swap(blockData);
        blockData.assign(rows * block.LineBytes, 0);
        const std::size_t unitRows = (bytes + unitRowBytes - 1) / unitRowBytes;
        const std::size_t unitBytes = std::size_t{unitWidth} * unitHeight + 2;
        for (std::size_t u = 0; u < unitRows; ++u)
            for (std::size_t i = 0; i < unitsAcross; ++i) {
                const std::uint8_t* unit = units.data() + (u * unitsAcross + i) * unitBytes;
                const std::uint8_t cb = unit[unitBytes - 2], cr = unit[unitBytes - 1];
                for (std::size_t dy = 0; dy < unitHeight && u * unitHeight + dy < rows; ++dy) {
                    std::uint8_t* out = blockData.data() + (u * unitHeight + dy) * block.LineBytes;
                    for (std::size_t dx = 0; dx < unitWidth && i * unitWidth + dx < blockWidth; ++dx) {
                        std::uint8_t* pixel = out + 3 * (i * unitWidth + dx);
                        pixel[0] = unit[dy * unitWidth + dx];
                        pixel[1] = cb;
                        pixel[2] = cr;
                    }
                }
            }
        return std::min(rows, unitRows * unitHeight);
    };

    for (std::int32_t y0 = 0; p.StripIndex < p.StripTotal && y0 < height; ++p.StripIndex) {
        const auto bi = static_cast<std::size_t>(p.StripIndex);
        const std::uint32_t bandHeight = tiled ? p.TileSizeY : bi < p.StripRows.size() ? p.StripRows[bi] : p.StripRows.back();
        // Rows beyond the picture are neither decoded nor kept.
        const std::size_t rows = std::min<std::size_t>(bandHeight, static_cast<std::size_t>(height - y0));
        if (rows == 0) continue;
        // Past the last offset the file holds no block of this band or of any later one:
        // the rest of the picture stays blank.
        if (bi * across >= offsets.size()) break;
        p.RowIndex = y0;
        block.RowIndex = tiled ? 0 : y0;
        if (!blockIsBand) band.assign(rows * p.LineBytes, 0);
        std::size_t filled = 0;
        columnRows.assign(across, 0);
        for (std::uint32_t plane = 0; plane < planes; ++plane)
            for (std::uint32_t column = 0; column < across; ++column) {
                const std::uint64_t index = plane * blocksPerPlane + bi * across + column;
                const std::size_t got = readBlock(index, rows);
                filled = std::max(filled, got);
                columnRows[column] = std::max(columnRows[column], got);
                // A block that is the band has its differencing undone row by row as it is
                // converted, while the row is in the cache.
                if (blockIsBand) continue;
                const std::uint64_t x0 = std::uint64_t{column} * blockWidth;
                const auto pixels = static_cast<std::size_t>(std::min<std::uint64_t>(blockWidth, width - x0));
                const std::uint64_t firstBit = x0 * pixelBits + std::uint64_t{plane} * p.SampleBits;
                for (std::size_t r = 0; r < got; ++r) {
                    const std::span<std::uint8_t> row(blockData.data() + r * block.LineBytes, block.LineBytes);
                    undoPrediction(row);
                    PlaceUnits(row.data(), {band.data() + r * p.LineBytes, p.LineBytes}, firstBit, pixelBits,
                               blockPixelBits, pixels);
                }
            }
        const std::uint8_t* const bandRows = blockIsBand ? blockData.data() : band.data();
        const std::size_t bandStride = blockIsBand ? block.LineBytes : p.LineBytes;
        // Rows no block gave data for stay blank.
        for (std::size_t r = 0; r < filled; ++r) {
            if (directRgb) {
                RgbToBgr(bandRows + r * bandStride, ScanLine(y0 + static_cast<std::int32_t>(r)), width, undoDifferencing);
                RowDone(y0 + static_cast<std::int32_t>(r) + 1, height);
                continue;
            }
            if (blockIsBand) undoPrediction({blockData.data() + r * bandStride, bandStride});
            const std::uint8_t* row = bandRows + r * bandStride;
            if (Mapper_) row = Mapper_->Map(row, width);
            const std::uint8_t* const sources[1] = {row};
            std::uint8_t* const line = ScanLine(y0 + static_cast<std::int32_t>(r));
            const bool whole = std::all_of(columnRows.begin(), columnRows.end(), [r](std::size_t n) { return n > r; });
            // Tiles the file lacks stay blank: the row is converted aside and only the columns
            // of tiles with data are put in place.
            std::uint8_t* const target = whole ? line : converted.data();
            if (!whole) PaintBlankRows(y0 + static_cast<std::int32_t>(r), y0 + static_cast<std::int32_t>(r) + 1);
            if (GreyAlpha_) {
                ExpandGreyAlpha(row, target, width, Mapper_ ? 8u : std::uint32_t{p.SampleBits}, (p.ImageFlags & ifMotorolaOrder) != 0,
                                (p.ImageFlags & ifWhiteIsZero) != 0);
            } else if (CmykProfile_) {
                // Four samples of 8 bits, or of 16 bits narrowed to their high byte as libtiff does.
                if (p.SampleBits == 16 && !Mapper_) {
                    const std::size_t high = (p.ImageFlags & ifMotorolaOrder) != 0 ? 0 : 1;
                    CmykRow_.resize(std::size_t{width} * 4);
                    for (std::size_t i = 0; i < CmykRow_.size(); ++i) CmykRow_[i] = row[2 * i + high];
                    row = CmykRow_.data();
                }
                CmykProfile_->Convert(row, target, width);
            } else {
                cm.ConvertRow(sources, target, width);
            }
            if (AssociatedAlpha_) UnassociateAlpha(target, width);
            if (!whole)
                for (std::uint32_t column = 0; column < across; ++column) {
                    if (columnRows[column] <= r) continue;
                    const std::uint64_t x0 = std::uint64_t{column} * blockWidth;
                    const std::uint64_t x1 = std::min<std::uint64_t>(x0 + blockWidth, width);
                    const auto from = static_cast<std::size_t>(x0 * surfaceBits / 8);
                    const auto to = static_cast<std::size_t>((x1 * surfaceBits + 7) / 8);
                    std::copy(converted.begin() + static_cast<std::ptrdiff_t>(from),
                              converted.begin() + static_cast<std::ptrdiff_t>(to), line + from);
                }
            RowDone(y0 + static_cast<std::int32_t>(r) + 1, height);
        }
        if (filled < rows) {
            PaintBlankRows(y0 + static_cast<std::int32_t>(filled), y0 + static_cast<std::int32_t>(rows));
            ProgressArea.Top += static_cast<int>(rows - filled);
            ProgressArea.Bottom += static_cast<int>(rows - filled);
        }
        y0 += static_cast<std::int32_t>(rows);
        p.RowIndex = y0;
    }
    if (p.RowIndex < height) damaged = true;
    return damaged;
}

} // namespace quorvix
