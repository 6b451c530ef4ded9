// Message texts of the format library. Texts with "%s" are patterns for FormatMessage.
#pragma once

namespace quorvix {

// Registry.
inline constexpr const char* SDuplicateFormat = "Attempt to register %s twice.";

// Readers: first placeholder the format label unless said otherwise.
inline constexpr const char* SInvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
// Like the other reader texts, the single %s takes the format label; with the label PCX this reads
// Invalid color format in PCX file.
inline constexpr const char* SInvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* SStreamReadError = "Stream read error in %s file.";
// First placeholder SCompressionScheme, second the format label.
inline constexpr const char* SUnsupportedFeature = "Cannot load image. %s not supported for %s files.";
// Not a pattern itself but the first argument of SUnsupportedFeature, completing its sentence.
// With the label TIFF the result is Cannot load image. The compression scheme is not supported for
// TIFF files.
inline constexpr const char* SCompressionScheme = "The compression scheme is";
inline constexpr const char* SImageCRCError = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* SCompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* SExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* SInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
// This and the next text hold no placeholder and are used as they stand.
inline constexpr const char* STargaTooLarge = "Cannot save image. Targa images are at most 65535 pixels wide and high.";
inline constexpr const char* SUnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";

// Progress messages.
inline constexpr const char* SPreparing = "Preparing...";
// Progress texts carry no placeholder either.
inline constexpr const char* SLoadingData = "Loading data...";
inline constexpr const char* SUpsampling = "Upsampling...";
inline constexpr const char* STransfering = "Transfering...";

// Colour manager.
inline constexpr const char* SBitsPerSampleInvalid = "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.";
inline constexpr const char* SSampleCountInvalid = "Sample count per pixel does not correspond to the given color scheme.";
inline constexpr const char* SSubsamplingInvalid = "Subsampling value is invalid. Allowed are 1, 2 and 4.";
inline constexpr const char* SVerticalSubsamplingError = "Vertical subsampling value must be <= horizontal subsampling value.";
// Neither of these two texts has a placeholder, so they need no arguments.
inline constexpr const char* SIndexedNotSupported = "Conversion between indexed and non-indexed pixel formats is not supported.";
inline constexpr const char* SConversionFailed = "Color conversion failed. Could not find a proper method.";

// Descriptions of the registered formats.
inline constexpr const char* SWindowsBitmaps = "Windows bitmaps";
inline constexpr const char* SWindowsIcons = "Windows icons";
inline constexpr const char* SWindowsMetafiles = "Windows metafiles";
inline constexpr const char* SEnhancedMetafiles = "Windows enhanced meta files";
// Four texts for the JPEG family. Given as own descriptions, each extension keeps its own label in
// ContainerDescription, while all can share one class entry and its common text.
inline constexpr const char* SJFIFImages = "JFIF images";
inline constexpr const char* SJPGImages = "JPG images";
inline constexpr const char* SJPEImages = "JPE images";
inline constexpr const char* SJPEGImages = "JPEG images";
inline constexpr const char* SRLEBitmaps = "Run length encoded Windows bitmaps";
inline constexpr const char* SDIBBitmaps = "Device independant Windows bitmaps";
inline constexpr const char* STruevisionImages = "Truevision images";
inline constexpr const char* STIFFImages = "Tagged image file format images";
inline constexpr const char* SMacTIFFImages = "Macintosh TIFF images";
inline constexpr const char* SPCTIFImages = "PC TIF images";
inline constexpr const char* SFaxImages = "GFI fax images";
inline constexpr const char* SEPSImages = "Encapsulated Postscript images";
inline constexpr const char* SPCXImages = "ZSoft Paintbrush images";
inline constexpr const char* SScreenCaptureImages = "Word 5.x screen capture images";
inline constexpr const char* SRLAImages = "Alias/Wavefront images";
// Likewise the SGI texts can split one class across extensions; a record whose own description is
// empty falls back to the class's common text.
inline constexpr const char* SSGIImages = "SGI images";
inline constexpr const char* SSGITrueColorImages = "SGI true color images";
inline constexpr const char* SSGITrueColorAlphaImages = "SGI true color images with alpha";
inline constexpr const char* SSGIMonoImages = "SGI black/white images";
inline constexpr const char* SPhotoshopImages = "Photoshop images";
// The general portable-map text and the three specific ones below fit the same common-plus-own
// pattern.
inline constexpr const char* SPortableMapImages = "Portable map images";
inline constexpr const char* SPortablePixelmapImages = "Portable pixel map images";
inline constexpr const char* SPortableGraymapImages = "Portable gray map images";
inline constexpr const char* SPortableBitmapImages = "Portable bitmap images";
inline constexpr const char* SAutodeskImages = "Autodesk images";
inline constexpr const char* SKodakPhotoCDImages = "Kodak Photo-CD images";
inline constexpr const char* SHaloImages = "Dr. Halo images";
inline constexpr const char* SPaintshopProImages = "Paintshop Pro images";
inline constexpr const char* SPortableNetworkGraphic = "Portable network graphic images";
// AddFormat stores descriptions unchanged, so a placeholder here would reach the filter text
// literally; none of these texts has one.
inline constexpr const char* SHeifImages = "High efficiency images";
inline constexpr const char* SHeicImages = "HEIC images";
inline constexpr const char* SAvifImages = "AVIF images";
inline constexpr const char* SWebPImages = "WebP images";
inline constexpr const char* SJpegXlImages = "JPEG XL images";
inline constexpr const char* SJpeg2000Images = "JPEG 2000 images";
inline constexpr const char* SJpeg2000Codestreams = "JPEG 2000 codestreams";
inline constexpr const char* SMpoImages = "Multi-picture JPEG images";

} // namespace quorvix
