// Converts one BMP file to GIF with the codec's defaults, the way the converter's GIF writer
// does; used to time the codec on its own.
#include <cstdio>
#include <exception>

#include "codecs/gif/GIFImage.h"
#include "platform/Bitmap.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input.bmp output.gif\n", argv[0]);
        return 2;
    }
    try {
        quorvix::TBitmap bitmap;
        bitmap.LoadFromFile(argv[1]);
        quorvix::TGIFImage gif;
        gif.Assign(bitmap);
        gif.SaveToFile(argv[2]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
