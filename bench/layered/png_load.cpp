// Loads a PNG file once, either with the format library's own reader ("library") or with the
// libpng binding ("binding"), for bench/layered/run.sh to time the two against each other.
#include <cstdio>
#include <cstring>
#include <exception>

#include "codecs/png/TPngGraphic.h"
#include "formats/LibraryPngGraphic.h"
#include "platform/Classes.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "library") != 0 && std::strcmp(argv[1], "binding") != 0)) {
        std::fprintf(stderr, "usage: %s library|binding FILE.png\n", argv[0]);
        return 2;
    }
    try {
        if (std::strcmp(argv[1], "library") == 0) {
            quorvix::TPNGGraphic png;
            quorvix::TFileStream stream(argv[2], quorvix::fmOpenRead);
            png.LoadFromStream(stream);
            return png.Empty() ? 1 : 0;
        }
        quorvix::TPngGraphic png;
        png.LoadFromFile(argv[2]);
        return png.Empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
