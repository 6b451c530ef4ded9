/*
 * Builds the text printed for -h/--help and --version instead of a conversion run.
 * FindInformationRequest scans the tokens, and HelpText writes a fixed synopsis, option list and
 * exit statuses, then appends two wrapped lists: the input extensions read from TPicture's
 * registered file formats, sorted and without duplicates, and the output extensions from
 * OutputExtensions with one leading dot removed. Both lists are read at the moment of the call, so
 * the text follows whatever formats are registered then.
 */
#include "CommandHelp.h"

#include <algorithm>

#include "OutputWriters.h"
#include "platform/Picture.h"

namespace quorvix {

namespace {

// Words joined by blanks into lines of at most 78 characters, each line indented by two.
std::string WrappedList(const std::vector<std::string>& words) {
    // A line is broken before a word only when it already holds something, so a word longer than
    // 76 characters still gets a line of its own that runs past 78; an empty list yields just a
    // line end.
    constexpr std::size_t kWidth = 78;
    std::string text;
    std::size_t lineLength = 0;
    for (const std::string& word : words) {
        // Example: after "  bmp" (length 5) the word "gif" fits because 5 + 1 + 3 = 9 is at most
        // 78, so the line becomes "  bmp gif" with length 9.
        if (lineLength > 0 && lineLength + 1 + word.size() > kWidth) {
            text += '\n';
            lineLength = 0;
        }
        text.append(lineLength == 0 ? 2 : 1, ' ').append(word);
        lineLength += (lineLength == 0 ? 2 : 1) + word.size();
    }
    text += '\n';
    return text;
}

std::vector<std::string> InputExtensions() {
    std::vector<std::string> extensions;
    for (const TFileFormat& format : TPicture::FileFormats()) extensions.push_back(format.Extension);
    // std::unique drops only neighbouring repeats, so the sort must come first; comparison is
    // byte-wise, so extensions that differ only in letter case both stay.
    std::sort(extensions.begin(), extensions.end());
    extensions.erase(std::unique(extensions.begin(), extensions.end()), extensions.end());
    return extensions;
}

std::vector<std::string> WithoutDots(std::vector<std::string> extensions) {
    for (std::string& extension : extensions)
        if (extension.starts_with('.')) extension.erase(0, 1);
    return extensions;
}

} // namespace

std::optional<TInformationRequest> FindInformationRequest(const std::vector<std::string>& args) {
    // Starts at 1 to skip the program path and returns at the first match in token order, so
    // "--version -h" gives Version; a token is matched even when it is another option's value.
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-h" || args[i] == "--help") return TInformationRequest::Help;
        if (args[i] == "--version") return TInformationRequest::Version;
    }
    return std::nullopt;
}

std::string HelpText(std::string_view program, bool verbose) {
    const std::string name(program);
    std::string text = "Usage: ";
    text.append(name).append(" -i INPUT [-o OUTPUT] [-ow] [-s WxH | -s P%] [-x s|c|sp|cp]\n");
    // "Usage: " is 7 characters, so indenting by 7 plus the name's length puts each continuation
    // line under the first option of the top line.
    text.append(7 + name.size(), ' ').append(" [-r DEGREES] [-e LETTERS] [-c COLOUR] [-bit DEPTH] [-d]\n");
    text.append(7 + name.size(), ' ').append(" [-strip] [-noautorotate] [-q QUALITY] [-lossless]\n");
    text.append(7 + name.size(), ' ').append(" [-filter nearest|box|bilinear|bicubic|lanczos]\n");
    text.append("       ").append(name).append(" -h | --help | --version\n");
    text += "Converts one picture to the type that the output file's extension names.\n";
    text += verbose ? "Prints a line for every option and step, and waits for ENTER at the end.\n"
                    : "Prints nothing but warnings and, when it fails, the reason (on standard error).\n";
    text +=
        "\n"
        "Options:\n"
        "  -i INPUT        input picture (must exist)\n"
        "  -o OUTPUT       output picture, of the type its extension names (any case)\n"
        "  -ow             allow replacing an existing output; without -o, the input is\n"
        "                  converted onto itself\n"
        "  -s WxH, -s P%   new size: WxH pixels (used with -x) or P percent\n"
        "  -x s|c|sp|cp    s stretch, c cut/extend; sp, cp: the same, with the height\n"
        "                  following the width in proportion\n"
        "  -r DEGREES      rotation clockwise, in whole degrees\n"
        "  -e LETTERS      effects, letter by letter: s sepia, b black and white,\n"
        "                  i invert, e emboss\n"
        "  -c COLOUR       fill colour: a name (red, btnface), #RRGGBB, or an integer\n"
        "                  (decimal, or hexadecimal after $)\n"
        "  -bit DEPTH      bit depth of the result: 1, 4, 8, 15, 16, 24 or 32\n"
        "  -d              delete the input after a successful conversion\n"
        "  -strip          drop EXIF, XMP, IPTC, comments and the colour profile (the\n"
        "                  colours are converted to sRGB first)\n"
        "  -noautorotate   keep the stored rows and their orientation value instead of\n"
        "                  turning the picture upright\n"
        "  -q QUALITY      quality 1 to 100 of JPEG, WebP, AVIF, HEIC and JPEG XL output\n"
        "                  (without it: JPEG 90, the others their library's default)\n"
        "  -lossless       pixel-exact WebP and JPEG XL output\n"
        "  -filter NAME    resampling of -s and of -r by angles that are not a multiple\n"
        "                  of 90: nearest (the default: whole pixels), box (area\n"
        "                  average), bilinear, bicubic (Catmull-Rom) or lanczos\n"
        "                  (Lanczos-3)\n"
        "  -silent         accepted; changes nothing\n"
        "  -h, --help      print this help\n"
        "  --version       print the program's name and version\n"
        "\n"
        "Exit status:\n"
        "  0  the output file was written\n"
        "  1  the input could not be read, or a step of the conversion failed\n"
        "  2  a check of the command line failed; nothing was read, written or deleted\n"
        "\n"
        "Input types (by extension, in any letter case):\n";
    text += WrappedList(InputExtensions());
    text += "Output types:\n";
    text += WrappedList(WithoutDots(OutputExtensions()));
    return text;
}

// QUORVIX_VERSION is joined to " " by literal concatenation, so it has to expand to a string
// literal.
std::string VersionText(std::string_view program) { return std::string(program) + " " QUORVIX_VERSION "\n"; }

} // namespace quorvix
