// The converter command of one batch row: the options of the window, the output path of a row
// and the argument list handed to the silent converter.
#pragma once

#include <string>
#include <vector>

#include "platform/SystemColors.h"
#include "platform/Types.h"

namespace quorvix {

// The choice of the " Target image size " group.
enum class TTargetSize {
    Keep,    // "Keep size": no -s and no -x, the picture keeps its size
    Pixels,  // "Pixels:"
    Percent, // "Percent:"
};

// The window's conversion options as the batch reads them for one row.
struct TBatchOptions {
    bool OverwriteWithoutConfirmation = false;
    bool DeleteAfterConversion = false;
    bool Rotate = false;
    int Angle = 0;
    TTargetSize Size = TTargetSize::Keep;
    int Width = 1024;
    int Height = 768;
    int Percent = 100;
    bool Stretch = true;       // "Strech" rather than "Cut / Extend"
    bool Proportional = false;
    bool Sepia = false;
    bool Invert = false;
    bool GreyScale = false;
    bool Emboss = false;
    bool UseFillColor = false;
    TColor FillColor = SystemColor(COLOR_BTNFACE);
    int BitDepth = 0;          // 0 keeps the depth; else 1, 4, 8, 15, 16, 24 or 32
    bool KeepMetadata = true;  // off: -strip
    bool AutoOrient = true;    // off: -noautorotate
    int Quality = 0;           // 1 to 100 passes -q; 0 leaves each format its default
    bool Lossless = false;     // -lossless
    // "Quality:" "best" passes -filter lanczos to a resize or rotation; "fast" passes no filter
    // (whole source pixels). The window starts on "best".
    bool BestQuality = false;
};

// One converter call: the argument text as the user would type it, and the same arguments as
// separate tokens for the process start. The tokens never pass through a shell or a command-line
// splitter, so no character of a path can change what the converter is asked to do.
struct TConverterCommand {
    std::string Text;
    std::vector<std::string> Arguments;
};

// overwriteConfirmed: the output existed and the user agreed to replace it.
TConverterCommand BuildConverterCommand(const TBatchOptions& options, const std::string& inputPath,
                                        const std::string& outputPath, bool overwriteConfirmed);

// The directory typed by the user, ending with a separator.
std::string WithTrailingSeparator(const std::string& directory);
// The directory of a listed picture, ending with a separator ("./" for a bare file name).
std::string DirectoryOfInput(const std::string& inputPath);
// targetDirectory (ending with a separator) + the input's file name with the new extension.
std::string OutputPathFor(const std::string& inputPath, const std::string& targetDirectory,
                          const std::string& extension);

} // namespace quorvix
