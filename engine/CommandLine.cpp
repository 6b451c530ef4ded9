/*
 * Reads the converter's command line into ConversionSettings through OptionWalk. Run visits every
 * token from index 0, compares it whole and with case against the option table, and calls the
 * matching handler through a member pointer; tokens that match nothing, such as the program path
 * or an option's value, are passed over. Each handler takes its value from the next token, checks
 * it, stores it in the settings and reports an Info line; the first handler that fails ends the
 * walk, its line having gone through the reporter's Failure.
 */
#include "CommandLine.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "ColorNames.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class OptionWalk {
public:
    OptionWalk(const std::vector<std::string>& args, ConversionSettings& settings, ConsoleReporter& reporter)
        : args_(args), s_(settings), reporter_(reporter) {}

    bool Run() {
        // index_ is a member so that Value in the handlers sees the current position; the value
        // token is not skipped, so a value that equals an option name is also run as that option.
        for (index_ = 0; index_ < args_.size(); ++index_) {
            const std::string& token = args_[index_];
            for (const auto& option : Options()) {
                if (token == option.Name) {
                    // The break means at most one handler per token; a false return stops the walk
                    // with the remaining tokens unread.
                    if (!(this->*option.Handler)()) return false;
                    break;
                }
            }
        }
        return true;
    }

    using OptionHandler = bool (OptionWalk::*)();
    struct Option {
        std::string_view Name;
        OptionHandler Handler;
    };

    // Compared in this order with the whole token, with case.
    static std::span<const Option> Options() {
        // The array size must equal the number of entries; CommandLineOptions reports the names in
        // this order.
        static constexpr std::array<Option, 16> kOptions{{
            {"-silent", &OptionWalk::Silent},
            {"-i", &OptionWalk::Input},
            {"-o", &OptionWalk::Output},
            {"-s", &OptionWalk::Size},
            {"-x", &OptionWalk::Operation},
            {"-ow", &OptionWalk::OverwriteFlag},
            {"-r", &OptionWalk::Rotation},
            {"-e", &OptionWalk::EffectLetters},
            {"-c", &OptionWalk::Color},
            {"-d", &OptionWalk::DeleteFlag},
            {"-bit", &OptionWalk::BitDepthValue},
            {"-strip", &OptionWalk::StripFlag},
            {"-noautorotate", &OptionWalk::NoAutoRotateFlag},
            {"-q", &OptionWalk::QualityValue},
            {"-lossless", &OptionWalk::LosslessFlag},
            {"-filter", &OptionWalk::FilterValue},
        }};
        return kOptions;
    }

private:
    // The value token, or nothing when the option is the last token.
    std::optional<std::string> Value() const {
        if (index_ + 1 >= args_.size()) return std::nullopt;
        return args_[index_ + 1];
    }

    // Returns false so a handler can end with return Fail(...) and stop Run.
    bool Fail(const std::string& line) {
        reporter_.Failure(line);
        return false;
    }

    // Prints whatever InputFile holds at the time; Color also calls it, so when -c comes before -i
    // the line shows empty quotes.
    void InputLine() { reporter_.Line("Info: Input file: " + Quoted(s_.InputFile)); }

    bool Silent() { return true; }

    bool Input() {
        // Any second -i fails, even one naming the same file; existence is checked here, while
        // parsing.
        if (!s_.InputFile.empty()) return Fail("Error: Input file redefined!");
        const auto value = Value();
        if (!value) return Fail("Error: Input file not specified!");
        if (!FileExists(*value)) return Fail("Error: Input file (" + *value + ") does not exist!");
        s_.InputFile = *value;
        InputLine();
        return true;
    }

    bool Output() {
        if (!s_.OutputFile.empty()) return Fail("Error: Output file redefined!");
        const auto value = Value();
        if (!value) return Fail("Error: Output file not specified!");
        // Only the directory part of the output must exist; the file itself may or may not, and
        // OutputExists records which for later steps, whether or not -ow was given.
        if (!DirectoryExists(ExtractFilePath(*value))) return Fail("Error: Output path does not exist!");
        s_.OutputFile = *value;
        if (FileExists(*value)) s_.OutputExists = true;
        reporter_.Line("Info: Output file: " + Quoted(*value));
        if (s_.OutputExists) reporter_.Line("Info: Output file already exists.");
        return true;
    }

    bool Size() {
        // Both dimensions must still hold kSizeNotGiven; the percent form leaves them untouched.
        if (s_.TargetWidth != kSizeNotGiven || s_.TargetHeight != kSizeNotGiven) return Fail("Error: Output size redefined!");
        const auto value = Value();
        if (!value) return Fail("Error: Output size not specified!");
        const std::string& v = *value;
        // Only a lower-case x splits the form. Example: "640x480" gives width 640 and height 480,
        // while "640X480" falls through to the percent test and then to the format error.
        if (const auto x = v.find('x'); x != std::string::npos) {
            const std::int32_t width = StrToInt(std::string_view(v).substr(0, x));
            const std::int32_t height = StrToInt(std::string_view(v).substr(x + 1));
            if (width < 0 || height < 0) return Fail("Error: A negative size is not allowed!");
            s_.TargetWidth = width;
            s_.TargetHeight = height;
            reporter_.Line("Info: The output size will be " + IntToStr(width) + "x" + IntToStr(height) + ".");
            return true;
        }
        if (v.find('%') != std::string::npos) {
            s_.ScaleByPercent = true;
            // The last character is dropped whatever it is, so "50%" gives 50 while "%50" passes
            // "%5" to StrToInt. ScaleByPercent is already set when a negative percentage fails.
            const std::int32_t percent = StrToInt(std::string_view(v).substr(0, v.size() - 1));
            if (percent < 0) return Fail("Error: Output percentage is smaller then 0!");
            s_.ScalePercent = percent;
            reporter_.Line("Info: The output file will be scaled to " + IntToStr(percent) + "%.");
            return true;
        }
        return Fail("Error: Output size has a wrong format. Use \"<width>x<height>\" or \"<percentage>%\"");
    }

    bool Operation() {
        const auto value = Value();
        if (!value) return Fail("Error: Output operation is not specified!");
        // Flags are only ever set, never cleared, so a second -x adds to the first: "-x s -x c"
        // sets both Stretch and CutExtend, and the Info lines below report every flag set so far.
        if (*value == "s") {
            s_.Stretch = true;
        } else if (*value == "c") {
            s_.CutExtend = true;
        } else if (*value == "sp") {
            s_.Stretch = s_.Proportional = true;
        } else if (*value == "cp") {
            s_.CutExtend = s_.Proportional = true;
        } else {
            return Fail("Error: Unknown operation parameter!");
        }
        if (s_.Stretch) reporter_.Line("Info: The image will be stretched to the size specified.");
        if (s_.CutExtend) reporter_.Line("Info: The image will be cut to the size specified.");
        if (s_.Proportional) reporter_.Line("Info: The image will be propotional to the width specified.");
        return true;
    }

    bool OverwriteFlag() {
        s_.Overwrite = true;
        return true;
    }

    bool Rotation() {
        const auto value = Value();
        if (!value) return Fail("Error: Rotation angle is not specified!");
        // No range check: any integer is stored, and a non-integer raises EConvertError out of the
        // walk.
        s_.Angle = StrToInt(*value);
        s_.Rotate = true;
        return true;
    }

    bool EffectLetters() {
        const auto value = Value();
        if (!value) return Fail("Error: Effect parameter is not specified!");
        s_.Effects = *value;
        return true;
    }

    bool Color() {
        const auto value = Value();
        if (!value) return Fail("Error: Color not specified!");
        // ParseColor raises EConvertError on unreadable text; ColorText echoes the stored value,
        // so a value that is in the table is reported under its first table name.
        s_.FillColor = ParseColor(*value);
        reporter_.Line("Info: Color " + ColorText(*s_.FillColor) + " was specified!");
        InputLine();
        return true;
    }

    bool DeleteFlag() {
        s_.DeleteInput = true;
        reporter_.Line("Info: Input image will be deleted afterwards");
        return true;
    }

    bool BitDepthValue() {
        const auto value = Value();
        if (!value) return Fail("Error: Bit depth not specified!");
        const std::int32_t depth = StrToInt(*value);
        switch (depth) {
        case 1: case 4: case 8: case 15: case 16: case 24: case 32: break;
        default: return Fail("Info: Color depth is invalid! Use 1,4,8,15,16,24 or 32!");
        }
        s_.BitDepth = depth;
        s_.ChangeBitDepth = true;
        reporter_.Line("Info: Color depth is: " + IntToStr(depth));
        return true;
    }

    bool StripFlag() {
        s_.StripMetadata = true;
        reporter_.Line("Info: Metadata and colour profile will be stripped from the output.");
        return true;
    }

    bool NoAutoRotateFlag() {
        s_.AutoOrient = false;
        reporter_.Line("Info: Image will be kept as stored, not turned by its orientation.");
        return true;
    }

    bool QualityValue() {
        const auto value = Value();
        if (!value) return Fail("Error: Quality not specified!");
        std::int32_t quality = 0;
        // TryStrToInt reports a non-integer as false instead of raising, so bad text here becomes
        // a failure line rather than EConvertError.
        if (!TryStrToInt(*value, quality) || quality < 1 || quality > 100)
            return Fail("Error: Quality is invalid! Use a number from 1 to 100!");
        s_.Quality = quality;
        reporter_.Line("Info: Quality is: " + IntToStr(quality));
        return true;
    }

    bool LosslessFlag() {
        s_.Lossless = true;
        reporter_.Line("Info: Lossless output was asked for.");
        return true;
    }

    bool FilterValue() {
        const auto value = Value();
        if (!value) return Fail("Error: Filter not specified!");
        const auto filter = FilterByName(*value);
        if (!filter) return Fail("Error: Filter is invalid! Use nearest, box, bilinear, bicubic or lanczos!");
        s_.Filter = *filter;
        reporter_.Line("Info: Resampling filter is: " + *value);
        return true;
    }

    // References into the caller's objects: the walk must not outlive args, settings or reporter,
    // which holds for the temporary made in ParseCommandLine.
    const std::vector<std::string>& args_;
    ConversionSettings& s_;
    ConsoleReporter& reporter_;
    std::size_t index_ = 0;
};

} // namespace

std::vector<std::string_view> CommandLineOptions() {
    std::vector<std::string_view> names;
    for (const auto& option : OptionWalk::Options()) names.push_back(option.Name);
    return names;
}

bool ParseCommandLine(const std::vector<std::string>& args, ConversionSettings& settings, ConsoleReporter& reporter) {
    return OptionWalk(args, settings, reporter).Run();
}

} // namespace quorvix
