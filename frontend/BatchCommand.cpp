/*
 * Builds the converter call for one batch row. Each option goes to Text, quoted and spaced for
 * display, and the same tokens go to Arguments in the same order. Options left at their defaults
 * add nothing, so default options with overwriteConfirmed false give only -i and -o. The helpers
 * below derive the directories and output paths the rows use.
 */
#include "BatchCommand.h"

#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// A relative path that begins with "-" would read as an option; "./" keeps it a path.
std::string PathToken(const std::string& path) {
    // Only Arguments get this form: "-a.png" becomes "./-a.png", while Text shows the path quoted
    // as given.
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

} // namespace

TConverterCommand BuildConverterCommand(const TBatchOptions& options, const std::string& inputPath,
                                        const std::string& outputPath, bool overwriteConfirmed) {
    TConverterCommand command;
    std::string& text = command.Text;
    std::vector<std::string>& args = command.Arguments;

    text += "-i " + Quoted(inputPath);
    args.insert(args.end(), {"-i", PathToken(inputPath)});
    text += " -o " + Quoted(outputPath);
    args.insert(args.end(), {"-o", PathToken(outputPath)});

    if (overwriteConfirmed) {
        text += " -ow ";
        args.push_back("-ow");
    }
    if (options.OverwriteWithoutConfirmation) {
        text += " -ow ";
        args.push_back("-ow");
    }
    if (options.Rotate) {
        text += " -r " + IntToStr(options.Angle) + " ";
        args.insert(args.end(), {"-r", IntToStr(options.Angle)});
    }

    // A size and its operation are passed only when a new size is asked for.
    if (options.Size != TTargetSize::Keep) {
        // Pixels of 1024 by 768 give "1024x768", and a Percent of 50 gives "50%".
        const std::string size = options.Size == TTargetSize::Pixels
                                     ? IntToStr(options.Width) + "x" + IntToStr(options.Height)
                                     : IntToStr(options.Percent) + "%";
        text += " -s " + size + " ";
        args.insert(args.end(), {"-s", size});

        // The operation is s when stretching, else c, with p added when proportional; Text gets
        // the same letters through two appends, for example "sp".
        std::string operation = options.Stretch ? "s" : "c";
        text += " -x " + operation;
        if (options.Proportional) operation += "p";
        text += options.Proportional ? "p " : " ";
        args.insert(args.end(), {"-x", operation});
    }

    if (options.DeleteAfterConversion) {
        text += " -d ";
        args.push_back("-d");
    }

    // Effect letters join in a fixed order: sepia with emboss gives "se".
    std::string effects;
    if (options.Sepia) effects += "s";
    if (options.Invert) effects += "i";
    if (options.GreyScale) effects += "b";
    if (options.Emboss) effects += "e";
    if (!effects.empty()) {
        text += " -e " + effects + " ";
        args.insert(args.end(), {"-e", effects});
    }

    if (options.UseFillColor) {
        // The colour goes as its integer value.
        text += " -c " + IntToStr(options.FillColor) + " ";
        args.insert(args.end(), {"-c", IntToStr(options.FillColor)});
    }
    if (options.BitDepth != 0) {
        text += " -bit " + IntToStr(options.BitDepth);
        args.insert(args.end(), {"-bit", IntToStr(options.BitDepth)});
    }
    if (!options.KeepMetadata) {
        text += " -strip";
        args.push_back("-strip");
    }
    if (!options.AutoOrient) {
        text += " -noautorotate";
        args.push_back("-noautorotate");
    }
    // A Quality of 0 adds no -q, leaving each format its own default.
    if (options.Quality > 0) {
        text += " -q " + IntToStr(options.Quality);
        args.insert(args.end(), {"-q", IntToStr(options.Quality)});
    }
    if (options.Lossless) {
        text += " -lossless";
        args.push_back("-lossless");
    }
    // The filter matters only to a new size or a rotation.
    if (options.BestQuality && (options.Size != TTargetSize::Keep || options.Rotate)) {
        text += " -filter lanczos";
        args.insert(args.end(), {"-filter", "lanczos"});
    }
    return command;
}

std::string WithTrailingSeparator(const std::string& directory) {
    // "out" gains a trailing slash, and "out/" is returned unchanged.
    return !directory.empty() && directory.back() == '/' ? directory : directory + "/";
}

std::string DirectoryOfInput(const std::string& inputPath) {
    const std::string directory = ExtractFilePath(inputPath);
    // A bare file name has an empty directory, so its directory becomes "./".
    return directory.empty() ? "./" : directory;
}

std::string OutputPathFor(const std::string& inputPath, const std::string& targetDirectory,
                          const std::string& extension) {
    // targetDirectory is joined with no separator added, so it must already end with one.
    return targetDirectory + ChangeFileExt(ExtractFileName(inputPath), extension);
}

} // namespace quorvix
