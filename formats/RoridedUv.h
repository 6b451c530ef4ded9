// The format library: its registry, the base class of its readers and the readers.
//
// Where to start:
//   FileFormatList.h     the registry of extensions; RegisterLibraryFormats (below) fills it
//   RoridedUvGraphic.h   TRoridedUvGraphic, the base class every reader derives from: properties,
//                        progress stages, the colour manager
//   TargaGraphic.h       a complete reader to copy from (plain and run-length data, palettes)
//   PcxGraphic.h, SgiGraphic.h, PortableMapGraphic.h   the PCX, SGI and portable map readers
//   AutodeskGraphic.h, HaloCutGraphic.h, RlaGraphic.h, PhotoCdGraphic.h   Autodesk, Dr. Halo,
//                        Alias/Wavefront and Photo-CD
//   PhotoshopGraphic.h, PaintShopProGraphic.h, LibraryPngGraphic.h   Photoshop, Paint Shop Pro
//                        and the library's own PNG reader
//   WebPGraphic.h, HeifGraphic.h, JpegXlGraphic.h, Jpeg2000Graphic.h   today's formats on their
//                        Debian libraries (LibraryReaderSupport.h: what they share)
//   ColorManager.h       rows of file samples of any scheme and width to bitmap pixels; palettes
//   RunLengthDecoders.h, Decoder.h   the decompressors readers share
//   ReaderHelpers.h      error raisers, whole-buffer byte swaps, undoing differencing
//   GraphicStrings.h     the readers' messages
//   tiff/                TIFF and the layered formats
// From the platform every reader uses: ByteOrder.h (numbers and packed indices in buffers),
// TStream reads in Classes.h (numbers and exact reads with the reader's own error), MulDiv.h,
// and PictureSize.h, asked before any pixel memory is allocated.
#pragma once

#include "formats/AutodeskGraphic.h"
#include "formats/FileFormatList.h"
#include "formats/HaloCutGraphic.h"
#include "formats/HeifGraphic.h"
#include "formats/ImageProperties.h"
#include "formats/Jpeg2000Graphic.h"
#include "formats/JpegXlGraphic.h"
#include "formats/LibraryPngGraphic.h"
#include "formats/PaintShopProGraphic.h"
#include "formats/PcxGraphic.h"
#include "formats/PhotoCdGraphic.h"
#include "formats/PhotoshopGraphic.h"
#include "formats/PortableMapGraphic.h"
#include "formats/ReaderHelpers.h"
#include "formats/RlaGraphic.h"
#include "formats/RoridedUvGraphic.h"
#include "formats/SgiGraphic.h"
#include "formats/TargaGraphic.h"
#include "formats/WebPGraphic.h"
#include "formats/tiff/TIFFGraphic.h"

namespace quorvix {

// Registers the library's extensions with the picture container (once per process), and
// withdraws them at the end.
void RegisterLibraryFormats();
void UnregisterLibraryFormats();

} // namespace quorvix
