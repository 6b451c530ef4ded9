#include "RunControl.h"

#include <new>
#include <string_view>

#include "CommandHelp.h"
#include "CommandLine.h"
#include "ConsoleReporter.h"
#include "ConversionSettings.h"
#include "OutputWriters.h"
#include "Pipeline.h"
#include "platform/SysUtils.h"
#include "platform/Warnings.h"

namespace quorvix {

namespace {

void WriteBanner(ConsoleReporter& reporter) {
    const std::string rule(42, '-');
    reporter.Line(rule);
    reporter.Line("Quorvix - picture converter by the Quorvix team, 2010");
    reporter.Line("");
    reporter.Line("Visit https://quorvix.example");
    reporter.Line(rule);
    reporter.Line("");
}

// Checks after a complete walk; false when one failed (its line reported).
bool CheckSettings(ConversionSettings& s, ConsoleReporter& reporter) {
    if (s.InputFile.empty()) {
        reporter.Failure("Error: Input string not specified!");
        return false;
    }
    if (s.OutputFile.empty()) {
        if (!s.Overwrite) {
            reporter.Failure("Error: Output string not found and no overwrite permission! Use the parameter \"-ow\" "
                             "to allow to overwrite the input file.");
            return false;
        }
        reporter.Line("Info: Input file will be overwritten.");
        s.OutputFile = s.InputFile;
        s.OutputExists = true;
    }
    // An output type without a writer stops here, before the input is read.
    if (!FindOutputWriter(ExtractFileExt(s.OutputFile))) {
        reporter.Failure("Error: Output format not supported!");
        return false;
    }
    if (s.OutputExists && !s.Overwrite) {
        reporter.Failure("Error: Output file exists but no permission to overwrite! Use the parameter \"-ow\" to "
                         "allow to overwrite the file.");
        return false;
    }
    if ((s.Stretch || s.CutExtend || s.Proportional) && s.TargetWidth == kSizeNotGiven &&
        s.TargetHeight == kSizeNotGiven && s.ScalePercent == kSizeNotGiven)
        reporter.Line("Warning: Resizing operation found no new size specified.");
    return true;
}

// Converts, then deletes the input when asked and reports whether the output was written (the
// result). A reader that recovered from damage warns: each warning is one line of the error
// stream, in both builds.
bool Convert(ConversionSettings& s, ConsoleReporter& reporter, std::ostream& out, std::ostream& err) {
    // Whether the output names the input file itself, decided before the output replaces it.
    const bool outputIsInput = SameFile(s.InputFile, s.OutputFile);
    const TWarningScope warnings([&](std::string_view message) {
        out.flush();
        err << "Warning: " << message << std::endl;
    });
    if (s.Lossless) {
        const OutputFormat* output = FindOutputFormat(ExtractFileExt(s.OutputFile));
        if (output && !output->Holds.Lossless) {
            out.flush();
            err << "Warning: -lossless applies to WebP and JPEG XL output only; ignored." << std::endl;
        }
    }
    const bool written = RunConversion(s, reporter);

    // The input is only deleted when a separate output file now holds the picture, and never
    // when reading it gave warnings: a damaged input is the only copy of whatever it still holds.
    if (s.DeleteInput && written && warnings.Count() == 0 && !outputIsInput && !SameFile(s.InputFile, s.OutputFile) &&
        FileExists(s.InputFile) && DeleteFile(s.InputFile))
        reporter.Line("Info: Image has been deleted!");

    const bool success = written && FileExists(s.OutputFile);
    if (success)
        reporter.Line("Success: Image was written succesfully!");
    else
        reporter.Failure("Error: Image could not be created!");
    reporter.Line("\r\nPress ENTER to continue...");
    return success;
}

// An error message as one console line.
std::string OneLine(std::string_view message) {
    std::string line(message);
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

void WaitForEnter(std::istream& in, std::ostream& out) {
    out.flush();
    std::string line;
    std::getline(in, line);
}

} // namespace

int RunConverter(const std::vector<std::string>& args, bool verbose, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    const std::string_view program = verbose ? "QuorvixTool" : "QuorvixHush";
    if (const auto request = FindInformationRequest(args)) {
        out << (*request == TInformationRequest::Help ? HelpText(program, verbose) : VersionText(program));
        out.flush();
        return kExitWritten;
    }
    ConsoleReporter reporter(verbose, &out, &err);
    int status = kExitCheckFailed;
    try {
        if (verbose) WriteBanner(reporter);
        ConversionSettings settings;
        if (ParseCommandLine(args, settings, reporter) && CheckSettings(settings, reporter)) {
            reporter.Line("\r\n");
            status = Convert(settings, reporter, out, err) ? kExitWritten : kExitFailed;
        }
    } catch (const std::bad_alloc&) {
        out.flush();
        err << "Error: Out of memory" << std::endl;
        return kExitFailed;
    } catch (const std::exception& e) {
        out.flush();
        err << "Error: " << OneLine(e.what()) << std::endl;
        return kExitFailed;
    }
    if (verbose) WaitForEnter(in, out);
    return status;
}

} // namespace quorvix
