// Start-up and shut-down of the format library: the registration table of its extensions.
#include <memory>

#include "formats/FileFormatList.h"
#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "platform/Bitmap.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"
#include "platform/Metafile.h"

namespace quorvix {
namespace {

// Null before RegisterLibraryFormats and after UnregisterLibraryFormats; the function-local static
// makes it exist on first use.
std::unique_ptr<TFileFormatList>& Registry() {
    static std::unique_ptr<TFileFormatList> registry;
    return registry;
}

// The graphic classes of the table. A class that does not exist yet stays null: its rows are
// skipped until its reader is added here.
struct LibraryClasses {
    // Each member is filled from its class's StaticClass, so building this struct creates nothing
    // but pointers.
    const TGraphicClass* Bitmap = &TBitmap::StaticClass();
    const TGraphicClass* Icon = &TIcon::StaticClass();
    const TGraphicClass* Metafile = &TMetafile::StaticClass();
    const TGraphicClass* JPEGImage = &TJPEGImage::StaticClass();
    const TGraphicClass* Targa = &TTargaGraphic::StaticClass();
    const TGraphicClass* TIFF = &TTIFFGraphic::StaticClass();
    const TGraphicClass* EPS = &TEPSGraphic::StaticClass();
    const TGraphicClass* PCX = &TPCXGraphic::StaticClass();
    const TGraphicClass* RLA = &TRLAGraphic::StaticClass();
    const TGraphicClass* SGI = &TSGIGraphic::StaticClass();
    const TGraphicClass* PSD = &TPSDGraphic::StaticClass();
    const TGraphicClass* PPM = &TPPMGraphic::StaticClass();
    const TGraphicClass* Autodesk = &TAutodeskGraphic::StaticClass();
    const TGraphicClass* PCD = &TPCDGraphic::StaticClass();
    const TGraphicClass* CUT = &TCUTGraphic::StaticClass();
    const TGraphicClass* PSP = &TPSPGraphic::StaticClass();
    const TGraphicClass* PNG = &TPNGGraphic::StaticClass();
    const TGraphicClass* Heif = &THeifGraphic::StaticClass();
    const TGraphicClass* WebP = &TWebPGraphic::StaticClass();
    const TGraphicClass* JpegXl = &TJpegXlGraphic::StaticClass();
    const TGraphicClass* Jpeg2000 = &TJpeg2000Graphic::StaticClass();
};

// One registered extension. CommonDescription and OwnDescription are passed to AddFormat
// unchanged, and an empty string is handed on as it stands.
struct FormatRow {
    const char* Extension;
    const TGraphicClass* Class;
    const char* CommonDescription;
    const char* OwnDescription;
    TFormatKinds Kinds;
};

} // namespace

// A second call finds the registry set and returns, so registering twice adds no rows.
void RegisterLibraryFormats() {
    auto& registry = Registry();
    if (registry) return;
    registry = std::make_unique<TFileFormatList>();
    const LibraryClasses c;
    // Rows are added in table order. Extensions shared by one class appear as separate rows, such
    // as jpg, jpe, jpeg and jfif for one JPEG class.
    const FormatRow rows[] = {
        {"bmp", c.Bitmap, SWindowsBitmaps, "", fkRaster},
        {"ico", c.Icon, SWindowsIcons, "", fkRaster},
        {"wmf", c.Metafile, SWindowsMetafiles, "", fkVector},
        {"emf", c.Metafile, SWindowsMetafiles, SEnhancedMetafiles, fkVector},
        {"jfif", c.JPEGImage, SJPGImages, SJFIFImages, fkRaster},
        {"jpg", c.JPEGImage, "", SJPGImages, fkRaster},
        {"jpe", c.JPEGImage, "", SJPEImages, fkRaster},
        {"jpeg", c.JPEGImage, "", SJPEGImages, fkRaster},
        {"rle", c.Bitmap, SWindowsBitmaps, SRLEBitmaps, fkRaster},
        {"dib", c.Bitmap, "", SDIBBitmaps, fkRaster},
        {"win", c.Targa, STruevisionImages, "", fkRaster},
        {"vst", c.Targa, "", "", fkRaster},
        {"vda", c.Targa, "", "", fkRaster},
        {"tga", c.Targa, "", "", fkRaster},
        {"icb", c.Targa, "", "", fkRaster},
        {"tiff", c.TIFF, STIFFImages, SMacTIFFImages, fkMultiPage | fkRaster},
        {"tif", c.TIFF, "", SPCTIFImages, fkMultiPage | fkRaster},
        {"fax", c.TIFF, "", SFaxImages, fkMultiPage | fkRaster},
        {"eps", c.EPS, SEPSImages, "", fkRaster},
        {"pcx", c.PCX, SPCXImages, "", fkRaster},
        {"pcc", c.PCX, "", "", fkRaster},
        {"scr", c.PCX, "", SScreenCaptureImages, fkRaster},
        {"rpf", c.RLA, SRLAImages, "", fkRaster},
        {"rla", c.RLA, "", "", fkRaster},
        {"sgi", c.SGI, SSGIImages, SSGITrueColorImages, fkRaster},
        {"rgba", c.SGI, "", SSGITrueColorAlphaImages, fkRaster},
        {"rgb", c.SGI, "", SSGITrueColorImages, fkRaster},
        {"bw", c.SGI, "", SSGIMonoImages, fkRaster},
        {"psd", c.PSD, SPhotoshopImages, "", fkLayered | fkRaster},
        {"pdd", c.PSD, "", "", fkLayered | fkRaster},
        {"ppm", c.PPM, SPortableMapImages, SPortablePixelmapImages, fkRaster},
        {"pgm", c.PPM, "", SPortableGraymapImages, fkRaster},
        {"pbm", c.PPM, "", SPortableBitmapImages, fkRaster},
        {"cel", c.Autodesk, SAutodeskImages, "", fkRaster},
        {"pic", c.Autodesk, SAutodeskImages, "", fkRaster},
        {"pcd", c.PCD, SKodakPhotoCDImages, "", fkRaster},
        {"cut", c.CUT, SHaloImages, "", fkRaster},
        {"psp", c.PSP, SPaintshopProImages, "", fkRaster | fkVector},
        {"png", c.PNG, SPortableNetworkGraphic, "", fkRaster},
        // Today's formats, after the rows above.
        {"heic", c.Heif, SHeifImages, SHeicImages, fkRaster},
        {"heif", c.Heif, "", "", fkRaster},
        {"hif", c.Heif, "", "", fkRaster},
        {"avif", c.Heif, "", SAvifImages, fkRaster},
        {"webp", c.WebP, SWebPImages, "", fkRaster},
        {"jxl", c.JpegXl, SJpegXlImages, "", fkRaster},
        {"jp2", c.Jpeg2000, SJpeg2000Images, "", fkRaster},
        {"j2k", c.Jpeg2000, "", SJpeg2000Codestreams, fkRaster},
        {"j2c", c.Jpeg2000, "", SJpeg2000Codestreams, fkRaster},
        {"jpf", c.Jpeg2000, "", "", fkRaster},
        {"jpx", c.Jpeg2000, "", "", fkRaster},
        // A multi-picture JPEG's first picture is a whole JPEG file; the others follow it.
        {"mpo", c.JPEGImage, "", SMpoImages, fkRaster},
    };
    // A row whose class pointer is null is skipped.
    for (const FormatRow& row : rows)
        if (row.Class) registry->AddFormat(row.Extension, row.CommonDescription, row.OwnDescription, row.Kinds, *row.Class);
}

// This does nothing when nothing is registered, so a second call, or a call without registration,
// is harmless.
void UnregisterLibraryFormats() {
    auto& registry = Registry();
    if (!registry) return;
    // A fresh set of class pointers is built, since the table from registration was local to that
    // call.
    const LibraryClasses c;
    // These classes are removed with an empty extension. The bmp, ico, wmf, emf, jpg family and
    // eps rows are not named here and are left to the reset below.
    for (const TGraphicClass* graphicClass :
         {c.PSP, c.PSD, c.Targa, c.TIFF, c.SGI, c.PCX, c.Autodesk, c.PCD, c.PPM, c.CUT, c.RLA})
        if (graphicClass) registry->RemoveFormat("", *graphicClass);
    // For Bitmap, only the rle and dib rows are removed here, and for JPEG only mpo.
    registry->RemoveFormat("rle", *c.Bitmap);
    registry->RemoveFormat("dib", *c.Bitmap);
    if (c.PNG) registry->RemoveFormat("", *c.PNG);
    for (const TGraphicClass* graphicClass : {c.Heif, c.WebP, c.JpegXl, c.Jpeg2000})
        if (graphicClass) registry->RemoveFormat("", *graphicClass);
    registry->RemoveFormat("mpo", *c.JPEGImage);
    // Freeing the registry withdraws the classes still registered.
    registry.reset();
}

// Returns null whenever the registry does not exist, so callers must check before use.
TFileFormatList* FileFormatList() { return Registry().get(); }

} // namespace quorvix
