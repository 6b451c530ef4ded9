// Start-up and shut-down of the format library: the registration table of its extensions.
#include <memory>

#include "formats/FileFormatList.h"
#include "formats/GraphicStrings.h"
#include "formats/RoridedUv.h"
#include "formats/TargaGraphic.h"
#include "platform/Bitmap.h"
#include "platform/Icon.h"
#include "platform/Jpeg.h"

namespace quorvix {
namespace {

std::unique_ptr<TFileFormatList>& Registry() {
    static std::unique_ptr<TFileFormatList> registry;
    return registry;
}

// The graphic classes of the table. A class that does not exist yet stays null: its rows are
// skipped until its reader is added here.
struct LibraryClasses {
    const TGraphicClass* Bitmap = &TBitmap::StaticClass();
    const TGraphicClass* Icon = &TIcon::StaticClass();
    const TGraphicClass* Metafile = nullptr;
    const TGraphicClass* JPEGImage = &TJPEGImage::StaticClass();
    const TGraphicClass* Targa = &TTargaGraphic::StaticClass();
    const TGraphicClass* TIFF = nullptr;
    const TGraphicClass* EPS = nullptr;
    const TGraphicClass* PCX = nullptr;
    const TGraphicClass* RLA = nullptr;
    const TGraphicClass* SGI = nullptr;
    const TGraphicClass* PSD = nullptr;
    const TGraphicClass* PPM = nullptr;
    const TGraphicClass* Autodesk = nullptr;
    const TGraphicClass* PCD = nullptr;
    const TGraphicClass* CUT = nullptr;
    const TGraphicClass* PSP = nullptr;
    const TGraphicClass* PNG = nullptr;
};

struct FormatRow {
    const char* Extension;
    const TGraphicClass* Class;
    const char* CommonDescription;
    const char* OwnDescription;
    TFormatKinds Kinds;
};

} // namespace

void RegisterLibraryFormats() {
    auto& registry = Registry();
    if (registry) return;
    registry = std::make_unique<TFileFormatList>();
    const LibraryClasses c;
    const FormatRow rows[] = {
        {"bmp", c.Bitmap, SWindowsBitmaps, "", 8},
        {"ico", c.Icon, SWindowsIcons, "", 8},
        {"wmf", c.Metafile, SWindowsMetafiles, "", 16},
        {"emf", c.Metafile, SWindowsMetafiles, SEnhancedMetafiles, 16},
        {"jfif", c.JPEGImage, SJPGImages, SJFIFImages, 8},
        {"jpg", c.JPEGImage, "", SJPGImages, 8},
        {"jpe", c.JPEGImage, "", SJPEImages, 8},
        {"jpeg", c.JPEGImage, "", SJPEGImages, 8},
        {"rle", c.Bitmap, SWindowsBitmaps, SRLEBitmaps, 8},
        {"dib", c.Bitmap, "", SDIBBitmaps, 8},
        {"win", c.Targa, STruevisionImages, "", 8},
        {"vst", c.Targa, "", "", 8},
        {"vda", c.Targa, "", "", 8},
        {"tga", c.Targa, "", "", 8},
        {"icb", c.Targa, "", "", 8},
        {"tiff", c.TIFF, STIFFImages, SMacTIFFImages, 12},
        {"tif", c.TIFF, "", SPCTIFImages, 12},
        {"fax", c.TIFF, "", SFaxImages, 12},
        {"eps", c.EPS, SEPSImages, "", 8},
        {"pcx", c.PCX, SPCXImages, "", 8},
        {"pcc", c.PCX, "", "", 8},
        {"scr", c.PCX, "", SScreenCaptureImages, 8},
        {"rpf", c.RLA, SRLAImages, "", 8},
        {"rla", c.RLA, "", "", 8},
        {"sgi", c.SGI, SSGIImages, SSGITrueColorImages, 8},
        {"rgba", c.SGI, "", SSGITrueColorAlphaImages, 8},
        {"rgb", c.SGI, "", SSGITrueColorImages, 8},
        {"bw", c.SGI, "", SSGIMonoImages, 8},
        {"psd", c.PSD, SPhotoshopImages, "", 10},
        {"pdd", c.PSD, "", "", 10},
        {"ppm", c.PPM, SPortableMapImages, SPortablePixelmapImages, 8},
        {"pgm", c.PPM, "", SPortableGraymapImages, 8},
        {"pbm", c.PPM, "", SPortableBitmapImages, 8},
        {"cel", c.Autodesk, SAutodeskImages, "", 8},
        {"pic", c.Autodesk, SAutodeskImages, "", 8},
        {"pcd", c.PCD, SKodakPhotoCDImages, "", 8},
        {"cut", c.CUT, SHaloImages, "", 8},
        {"psp", c.PSP, SPaintshopProImages, "", 24},
        {"png", c.PNG, SPortableNetworkGraphic, "", 8},
    };
    for (const FormatRow& row : rows)
        if (row.Class) registry->AddFormat(row.Extension, row.CommonDescription, row.OwnDescription, row.Kinds, *row.Class);
}

void UnregisterLibraryFormats() {
    auto& registry = Registry();
    if (!registry) return;
    const LibraryClasses c;
    for (const TGraphicClass* graphicClass :
         {c.PSP, c.PSD, c.Targa, c.TIFF, c.SGI, c.PCX, c.Autodesk, c.PCD, c.PPM, c.CUT, c.RLA})
        if (graphicClass) registry->RemoveFormat("", *graphicClass);
    registry->RemoveFormat("rle", *c.Bitmap);
    registry->RemoveFormat("dib", *c.Bitmap);
    if (c.PNG) registry->RemoveFormat("", *c.PNG);
    // Freeing the registry withdraws the classes still registered.
    registry.reset();
}

TFileFormatList* FileFormatList() { return Registry().get(); }

} // namespace quorvix
