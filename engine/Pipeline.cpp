#include "Pipeline.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "AlphaSteps.h"
#include "BitDepth.h"
#include "Effects.h"
#include "MetadataSteps.h"
#include "OutputWriters.h"
#include "Resize.h"
#include "Rotate.h"
#include "formats/FileFormatList.h"
#include "platform/Canvas.h"
#include "platform/Metafile.h"
#include "platform/Orientation.h"
#include "platform/Picture.h"
#include "platform/PictureSize.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

constexpr TColor kDefaultRotationFill = 0xFFFFFF;

// The size scaling or stretching gives a picture of the given size.
TPixelSize ResizedSize(const ConversionSettings& s, TPixelSize full) {
    return s.ScaleByPercent ? ScaledSize(full, s.ScalePercent)
                            : StretchedSize(full, s.TargetWidth, s.TargetHeight, s.Proportional);
}

// full: the picture's size had it been decoded in full (empty when it was). A picture its reader
// decoded smaller is stretched to the size the full decode would have been scaled or stretched to.
void Resize(std::unique_ptr<TBitmap>& work, bool alpha, TPixelSize full, const ConversionSettings& s,
            ConsoleReporter& reporter) {
    const std::string size = IntToStr(s.TargetWidth) + "x" + IntToStr(s.TargetHeight);
    const bool reduced =
        (s.ScaleByPercent || s.Stretch) && full.Width > 0 && full != TPixelSize{work->Width(), work->Height()};
    if (reduced) {
        const TPixelSize target = ResizedSize(s, full);
        work = StretchBitmap(*work, target.Width, target.Height, false, alpha, s.Filter);
    }
    if (s.ScaleByPercent) {
        if (!reduced) work = ScaleBitmap(*work, s.ScalePercent, alpha, s.Filter);
        reporter.Line("Process: Scaling bitmap to " + IntToStr(s.ScalePercent) + "%...");
        return;
    }
    // A stretch or cut without a size (warned about by the command line) leaves the picture as it is.
    if (s.TargetWidth == kSizeNotGiven && s.TargetHeight == kSizeNotGiven) return;
    if (s.Stretch) {
        if (!reduced) work = StretchBitmap(*work, s.TargetWidth, s.TargetHeight, s.Proportional, alpha, s.Filter);
        reporter.Line("Process: Stretching Bitmap to " + size);
    } else if (s.CutExtend) {
        work = CutExtendBitmap(*work, s.TargetWidth, s.TargetHeight, s.Proportional, s.FillColor.has_value(),
                               s.FillColor.value_or(0), reporter, alpha);
        reporter.Line("Process: Cutting Bitmap to " + size);
    }
}

void ApplyEffects(std::unique_ptr<TBitmap>& work, bool alpha, const std::string& effects, ConsoleReporter& reporter) {
    for (const char letter : effects) {
        switch (letter) {
        case 's':
            reporter.Line("Process: Applying sephia effect.");
            ApplyTone(*work, 20, alpha);
            break;
        case 'b':
            reporter.Line("Process: Applying black and white effect.");
            ApplyTone(*work, 0, alpha);
            break;
        case 'i':
            reporter.Line("Process: Inverting image.");
            work = InvertBitmap(*work, alpha);
            break;
        case 'e':
            reporter.Line("Process: Emboss image.");
            EmbossBitmap(*work, alpha);
            break;
        default:
            reporter.Line(std::string("Warning: Effect parameter \"") + letter + "\" unknown!");
            break;
        }
    }
}

// Resize, rotation, effects and bit depth, in this order, as the settings ask. metadata tells
// whether the bitmap carries alpha, and learns what the steps change; holds is what the output
// keeps of it; full is the bitmap's size had it been decoded in full (empty when it was).
// rotation, when given, may receive an opaque picture's rotation instead of the bitmap turning.
void ApplySteps(std::unique_ptr<TBitmap>& work, TPictureMetadata& metadata, TPixelSize full,
                const WriterCapabilities& holds, const ConversionSettings& s, ConsoleReporter& reporter,
                std::optional<PendingRotation>* rotation = nullptr) {
    const bool resize = s.ScaleByPercent || s.Stretch || s.CutExtend;
    // The steps keep alpha on 32-bit surfaces: a transparent palette index becomes alpha first.
    if (CarriesAlpha(*work, metadata) && (resize || s.Rotate || !s.Effects.empty() || s.ChangeBitDepth))
        ExpandIndexedAlpha(*work, metadata);
    const bool alpha = CarriesAlpha(*work, metadata);

    if (resize) Resize(work, alpha, full, s, reporter);
    reporter.Line("");

    if (s.Rotate) {
        reporter.Line("Process: Rotating image by the angle of " + IntToStr(s.Angle) + ".");
        if (!alpha && rotation) {
            const TColor fill = s.FillColor.value_or(kDefaultRotationFill);
            *rotation = PendingRotation{s.Angle, fill, s.Filter, RotatedSize(work->Width(), work->Height(), s.Angle)};
        } else if (!alpha)
            work = RotateBitmap(*work, s.Angle, s.FillColor.value_or(kDefaultRotationFill), s.Filter);
        else if (s.FillColor || holds.Alpha == TAlphaKind::None)
            work = RotateBitmapWithAlpha(*work, s.Angle, s.FillColor.value_or(kDefaultRotationFill), s.Filter);
        else
            work = RotateBitmapWithAlpha(*work, s.Angle, std::nullopt, s.Filter);  // uncovered corners stay transparent
    }

    ApplyEffects(work, alpha, s.Effects, reporter);
    if (!s.Effects.empty()) reporter.Line("");

    if (s.ChangeBitDepth) {
        if (alpha)
            ChangeBitDepth(*work, metadata, s.BitDepth, AlphaBackground(s), holds.IndexedAlpha);
        else
            ChangeBitDepth(*work, s.BitDepth);
        reporter.Line("Info: Bit Depth succesfully changed!");
    }
}

std::unique_ptr<TBitmap> NewSurface(int width, int height, TColor background) {
    auto surface = std::make_unique<TBitmap>();
    surface->SetPixelFormat(pf24bit);
    surface->SetSize(width, height);
    if (background != clWhite) {
        surface->Canvas().Brush.Color = background;
        surface->Canvas().FillRect(Rect(0, 0, width, height));
    }
    return surface;
}

// A format's name for console lines: the format library's description of the class, else the
// picture container's.
std::string FormatName(const TGraphicClass& graphicClass) {
    if (const TFileFormatList* list = FileFormatList()) {
        const int index = list->IndexOfClass(graphicClass);
        if (index >= 0 && !list->ClassEntries()[static_cast<std::size_t>(index)]->ClassDescription.empty())
            return list->ClassEntries()[static_cast<std::size_t>(index)]->ClassDescription;
    }
    return TPicture::DescriptionOf(graphicClass);
}

// Whether the rotation may be left to the writer: the output's writer takes rows made on demand
// and nothing after the turn changes pixels (effects, bit depth, a colour conversion through the
// profile).
bool RotationCanBeLeftToWriter(const WorkingPicture& work, const OutputFormat& output, const ConversionSettings& s) {
    const bool convertsProfile = !work.Metadata.IccProfile.empty() && (s.StripMetadata || !output.Holds.IccProfile);
    return s.Rotate && output.Rows && !work.OverBlack && s.Effects.empty() && !s.ChangeBitDepth && !convertsProfile;
}

} // namespace

TLoadSizeHint ShrinkOnLoadHint(const ConversionSettings& s) {
    TLoadSizeHint hint;
    hint.Upright = s.AutoOrient;
    if (!s.ShrinkOnLoad || s.Filter == ResampleFilter::Nearest) return hint;
    if (!s.ScaleByPercent && !(s.Stretch && s.TargetWidth > 0 && (s.Proportional || s.TargetHeight > 0))) return hint;
    hint.TargetSize = [s](TPixelSize full) -> TPixelSize {
        try {
            return ResizedSize(s, full);
        } catch (const Exception&) {
            return {};  // no picture can have that size: the resize step reports it on the full size
        }
    };
    return hint;
}

WorkingPicture LoadWorkingPicture(const std::string& file, bool wantUnpaintedMask, const TLoadSizeHint& hint) {
    TPicture source;
    source.SetLoadSizeHint(hint);
    source.LoadFromFile(file);
    // Some readers finish without an error yet without a picture (a layout they skip, a file
    // without the marks they look for): that must fail here, not become an empty output.
    if (source.Width() <= 0 || source.Height() <= 0) throw EInvalidGraphic(kNoPictureMessage);
    // The working bitmap is a picture of the input file's size too.
    std::error_code error;
    const std::uintmax_t fileBytes = std::filesystem::file_size(file, error);
    if (!PictureSizeAllowed(static_cast<std::uint64_t>(std::max(source.Width(), 0)),
                            static_cast<std::uint64_t>(std::max(source.Height(), 0)), error ? 0 : fileBytes))
        throw EOutOfMemory();
    WorkingPicture work;
    TGraphic* graphic = source.Graphic();
    if (source.ReadByContents() && graphic) work.FoundFormat = FormatName(graphic->GraphicClass());
    if (graphic) work.Metadata = std::move(graphic->Metadata());
    const TPixelSize stored = graphic ? graphic->StoredSize() : TPixelSize{};
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic)) {
        // The source container is dropped right after, so its pixels can move instead of being copied.
        work.OverWhite = std::make_unique<TBitmap>();
        work.OverWhite->TakeOver(*bitmap);
        work.OverWhite->Metadata() = {};
    } else if (auto surface = std::make_unique<TBitmap>(); graphic && graphic->ExtractPixels(*surface)) {
        // The surface's alpha fields describe its pixels; the rest of the metadata is the graphic's.
        const TPictureMetadata& alpha = surface->Metadata();
        work.Metadata.Alpha = alpha.Alpha;
        work.Metadata.AssociatedAlpha = alpha.AssociatedAlpha;
        work.Metadata.TransparentIndex = alpha.TransparentIndex;
        surface->Metadata() = {};
        work.OverWhite = std::move(surface);
    } else if (graphic && graphic->DrawsOpaque()) {
        // Drawing an opaque picture onto a new white surface of its size equals copying it; a
        // picture held as a bitmap moves instead, since the source is dropped right after.
        work.OverWhite = std::make_unique<TBitmap>();
        if (!graphic->MovePixelsTo(*work.OverWhite)) work.OverWhite->Assign(*graphic);
        work.OverWhite->SetPixelFormat(pf24bit);
    } else {
        work.OverWhite = NewSurface(source.Width(), source.Height(), clWhite);
        if (graphic) work.OverWhite->Canvas().Draw(0, 0, *graphic);
        if (wantUnpaintedMask && dynamic_cast<TMetafile*>(graphic)) {
            work.OverBlack = NewSurface(source.Width(), source.Height(), clBlack);
            work.OverBlack->Canvas().Draw(0, 0, *graphic);
        }
    }
    // A reader that took the hint hands over a picture smaller than its file stores in both
    // directions (compared as stored when the reader turned it).
    TPixelSize loaded{work.OverWhite->Width(), work.OverWhite->Height()};
    if (work.Metadata.RowsTurned && TurnPlanOf(work.Metadata.Orientation).Transposed)
        std::swap(loaded.Width, loaded.Height);
    if (hint.TargetSize && stored.Width > loaded.Width && stored.Height > loaded.Height) work.StoredSize = stored;
    return work;
}

std::unique_ptr<TBitmap> LoadWorkingBitmap(const std::string& file) {
    return std::move(LoadWorkingPicture(file, false, {}).OverWhite);
}

bool RunConversion(const ConversionSettings& s, ConsoleReporter& reporter) {
    const std::string extension = ExtractFileExt(s.OutputFile);
    // The source picture is released as soon as the working bitmap holds its pixels.
    WorkingPicture work = LoadWorkingPicture(s.InputFile, SameText(extension, ".gif"), ShrinkOnLoadHint(s));
    if (!work.FoundFormat.empty()) reporter.Line("Info: Input format found by the file's contents: " + work.FoundFormat);

    const OutputFormat* output = FindOutputFormat(extension);
    if (!output) {
        reporter.Line("Error: Output format not supported!");
        return false;
    }

    PrepareForOutput(work, *output, s, reporter);
    ReplaceFileWith(s.OutputFile, [&](TStream& stream) { WriteWorkingPicture(work, *output, s, stream); });
    return true;
}

void PrepareForOutput(WorkingPicture& work, const OutputFormat& output, const ConversionSettings& s,
                      ConsoleReporter& reporter) {
    MakeAlphaStraight(work);
    ApplyOrientation(work, s, reporter);
    // A depth the output cannot store becomes the nearest one it can.
    ConversionSettings steps = s;
    steps.BitDepth = HeldBitDepth(output.Holds, s.BitDepth);
    if (s.ChangeBitDepth && steps.BitDepth != s.BitDepth)
        reporter.Line("Info: The output type cannot hold a color depth of " + IntToStr(s.BitDepth) + "; using " +
                      IntToStr(steps.BitDepth) + ".");
    ApplySteps(work.OverWhite, work.Metadata, work.StoredSize, output.Holds, steps, reporter,
               RotationCanBeLeftToWriter(work, output, s) ? &work.Rotation : nullptr);
    if (work.OverBlack) {
        ConsoleReporter silent(false);
        TPictureMetadata opaque;
        ApplySteps(work.OverBlack, opaque, {}, output.Holds, steps, silent);
    }
    AdaptAlphaForOutput(work, output.Holds, s, reporter);
    PrepareMetadataForOutput(work, output.Holds, s, reporter);
}

void WriteWorkingPicture(WorkingPicture& work, const OutputFormat& output, const ConversionSettings& s,
                         TStream& stream) {
    if (work.Rotation) {
        const PendingRotation& r = *work.Rotation;
        const TRotatedRows rows(*work.OverWhite, r.Angle, r.Fill, r.Filter);
        output.Rows(rows, work.Metadata, EncoderSettings{s.Quality, s.Lossless}, stream);
    } else if (work.OverBlack)
        WriteMaskedGifFile(*work.OverWhite, *work.OverBlack, stream);
    else if (output.Tuned)
        output.Tuned(*work.OverWhite, work.Metadata, EncoderSettings{s.Quality, s.Lossless}, stream);
    else
        output.Writer(*work.OverWhite, work.Metadata, stream);
}

} // namespace quorvix
