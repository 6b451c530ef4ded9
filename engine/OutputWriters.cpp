/*
 * Maps output file extensions to their writers and to what each format can hold, and replaces
 * output files on disk. kWriters is the one table behind FindOutputFormat, FindOutputWriter and
 * OutputExtensions. Each entry gives a writer at default settings and the format's capabilities,
 * and where present a tuned writer and a row writer. ReplaceFileWith resolves a symbolic link
 * first. It then either encodes into memory and writes over the existing file when that file's
 * identity must be kept, or writes a temporary file beside the target and renames it into place.
 */
#include "OutputWriters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include "platform/BmpCodec.h"
#include "platform/Jpeg.h"
#include "platform/SysUtils.h"

namespace quorvix {

namespace {

// Fields not named keep WriterCapabilities' defaults; HeldBitDepth takes a BitDepths of 0 as no
// limit on depth.
constexpr WriterCapabilities kBmpHolds{.Alpha = TAlphaKind::Full, .Resolution = true};
constexpr WriterCapabilities kGifHolds{.Alpha = TAlphaKind::Binary, .IndexedAlpha = true};
constexpr WriterCapabilities kJpegHolds{
    .IccProfile = true, .Exif = true, .Xmp = true, .Iptc = true, .Resolution = true};
constexpr WriterCapabilities kPngHolds{
    .Alpha = TAlphaKind::Full, .IndexedAlpha = true, .IccProfile = true, .Exif = true, .Xmp = true, .Resolution = true};

// Only 24 and 32 bits, since these writers hand the encoder 8-bit RGB or RGBA samples.
constexpr unsigned kRgbDepths = BitDepthMask({24, 32});
constexpr WriterCapabilities kTiffHolds{.Alpha = TAlphaKind::Full, .IccProfile = true, .Exif = true, .Xmp = true,
                                        .Resolution = true, .BitDepths = BitDepthMask({1, 4, 8, 24, 32})};
constexpr WriterCapabilities kWebPHolds{.Alpha = TAlphaKind::Full, .IccProfile = true, .Exif = true, .Xmp = true,
                                        .BitDepths = kRgbDepths, .Lossless = true};
constexpr WriterCapabilities kHeifHolds{
    .Alpha = TAlphaKind::Full, .IccProfile = true, .Exif = true, .Xmp = true, .BitDepths = kRgbDepths};
constexpr WriterCapabilities kJxlHolds{
    .Alpha = TAlphaKind::Full, .IccProfile = true, .BitDepths = kRgbDepths, .Lossless = true};

// A tuned writer at the format's default settings.
template <TunedOutputWriter Tuned>
void WithDefaultSettings(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    // Lets a format that has only a tuned writer fill the plain-writer slot of kWriters.
    Tuned(bitmap, metadata, EncoderSettings{}, stream);
}

// Entries that stop early leave the tuned and row writers empty. FindOutputFormat returns the
// first match, so each extension appears once; both JPEG and both TIFF extensions share writers
// and capabilities.
constexpr std::array<OutputFormat, 11> kWriters{{
    {".bmp", &WriteBmpFile, kBmpHolds, nullptr, &WriteBmpRows},
    {".gif", &WriteGifFile, kGifHolds},
    {".jpg", &WriteJpegFile, kJpegHolds, &WriteJpegFileTuned, &WriteJpegRows},
    {".jpeg", &WriteJpegFile, kJpegHolds, &WriteJpegFileTuned, &WriteJpegRows},
    {".png", &WritePngFile, kPngHolds},
    {".tif", &WriteTiffFile, kTiffHolds},
    {".tiff", &WriteTiffFile, kTiffHolds},
    {".webp", &WithDefaultSettings<WriteWebPFile>, kWebPHolds, &WriteWebPFile},
    {".avif", &WithDefaultSettings<WriteAvifFile>, kHeifHolds, &WriteAvifFile},
    {".heic", &WithDefaultSettings<WriteHeicFile>, kHeifHolds, &WriteHeicFile},
    {".jxl", &WithDefaultSettings<WriteJxlFile>, kJxlHolds, &WriteJxlFile},
}};

mode_t CurrentUmask() {
    // umask can only be read by setting it, so the old mask is put straight back.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error) {
    throw EFCreateError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// The file that replacing path must change: the target of a symbolic link, else path itself.
std::string ReplacementTarget(const std::string& path) {
    std::error_code ec;
    // If the link cannot be resolved, for example when it dangles, the link path itself is
    // returned and the link is what gets replaced.
    if (std::filesystem::is_symlink(path, ec)) {
        const auto target = std::filesystem::canonical(path, ec);
        if (!ec) return target.string();
    }
    return path;
}

// True when path names an existing file that must keep its identity: a rename would leave its
// other hard links with the old picture, or its directory does not let us create the temporary.
bool MustWriteInPlace(const std::string& path) {
    struct stat st {};
    // stat follows links; a missing or non-regular path returns false, so new files always go
    // through a temporary file.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (st.st_nlink > 1) return true;
    const std::string dir = ExtractFilePath(path);
    // AT_EACCESS checks the directory with the effective IDs; an empty directory part means the
    // current one.
    return ::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0;
}

// Writes bytes over the existing file at path and cuts it to their length, then flushes it to disk.
void OverwriteInPlace(const std::string& path, std::span<const std::uint8_t> bytes) {
    // Without O_CREAT or O_TRUNC the file must already exist, and its old bytes stay until the new
    // ones are written.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) RaiseCreateError(path, errno);
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; a write of zero bytes counts as a failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fsync(fd) == 0;
    // close runs even after a failure, and its own failure also fails the write.
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw EWriteError();
}

// A temporary file that is removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        // Long names are shortened so that the temporary name stays within the name limit.
        const std::string name = ExtractFileName(target).substr(0, 200);
        // The temporary sits beside the target under a hidden name, so the final rename stays
        // within one directory.
        std::string pattern = ExtractFilePath(target) + "." + name + ".quorvix-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const int fd = ::mkstemp(buffer.data());
        if (fd < 0) RaiseCreateError(target, errno);
        path_.assign(buffer.data());

        struct stat st {};
        // An existing regular target passes on its permission bits, special bits included; a new
        // one gets 0666 less the umask, as a plain create would, instead of mkstemp's owner-only
        // mode.
        const mode_t mode = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                                      : (0666 & ~CurrentUmask());
        const bool modeSet = ::fchmod(fd, mode) == 0;
        const int error = errno;
        ::close(fd);
        if (!modeSet) {
            ::unlink(path_.c_str());
            RaiseCreateError(target, error);
        }
    }
    // Until Commit clears path_, leaving scope removes the temporary, so a write that throws
    // leaves no stray file.
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::string& Path() const { return path_; }

    // Renames the file over target. When an existing file is replaced, the new data is flushed to
    // disk first so that a crash cannot leave neither the old nor the new picture.
    void Commit(const std::string& target) {
        if (::access(target.c_str(), F_OK) != 0) {
            if (::rename(path_.c_str(), target.c_str()) != 0) RaiseCreateError(target, errno);
            path_.clear();
            return;
        }
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            if (fd >= 0) ::close(fd);
            throw EWriteError();
        }
        ::close(fd);
        if (::rename(path_.c_str(), target.c_str()) != 0) RaiseCreateError(target, errno);
        path_.clear();
    }

private:
    std::string path_;
};

} // namespace

const OutputFormat* FindOutputFormat(const std::string& extension) {
    for (const auto& entry : kWriters)
        if (SameText(entry.Extension, extension)) return &entry;
    return nullptr;
}

OutputWriter FindOutputWriter(const std::string& extension) {
    const OutputFormat* format = FindOutputFormat(extension);
    return format ? format->Writer : nullptr;
}

std::vector<std::string> OutputExtensions() {
    std::vector<std::string> extensions;
    for (const auto& entry : kWriters) extensions.emplace_back(entry.Extension);
    return extensions;
}

// Returns depth when it is held or when BitDepths is 0. Otherwise it returns the first held depth
// in kBitDepths that is larger, or failing that the last held one. With kRgbDepths, 32 comes back
// unchanged while 8 becomes a held depth above it.
int HeldBitDepth(const WriterCapabilities& holds, int depth) {
    if (holds.BitDepths == 0 || (holds.BitDepths & BitDepthMask({depth})) != 0) return depth;
    int largest = depth;
    for (std::size_t i = 0; i < std::size(kBitDepths); ++i) {
        if ((holds.BitDepths & (1u << i)) == 0) continue;
        if (kBitDepths[i] > depth) return kBitDepths[i];
        largest = kBitDepths[i];
    }
    return largest;
}

void WriteBmpFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    WriteBmp(stream, bitmap, &metadata);
}

void WriteJpegFile(TBitmap& bitmap, const TPictureMetadata& metadata, TStream& stream) {
    // The plain JPEG writer is the tuned one at default settings, which means kDefaultJpegQuality.
    WriteJpegFileTuned(bitmap, metadata, EncoderSettings{}, stream);
}

void WriteJpegFileTuned(TBitmap& bitmap, const TPictureMetadata& metadata, const EncoderSettings& settings, TStream& stream) {
    SaveJpegToStream(bitmap, settings.Quality.value_or(kDefaultJpegQuality), metadata, stream);
}

void WriteBmpRows(const TRowSurface& rows, const TPictureMetadata& metadata, const EncoderSettings&, TStream& stream) {
    WriteBmp(stream, rows, &metadata);
}

void WriteJpegRows(const TRowSurface& rows, const TPictureMetadata& metadata, const EncoderSettings& settings,
                   TStream& stream) {
    SaveJpegRowsToStream(rows, settings.Quality.value_or(kDefaultJpegQuality), metadata, stream);
}

void ReplaceFileWith(const std::string& path, const std::function<void(TStream& stream)>& write) {
    // Replacing the link's target keeps the link itself in place.
    const std::string target = ReplacementTarget(path);
    if (MustWriteInPlace(target)) {
        // Nothing reaches the file until the whole picture is encoded.
        TMemoryStream encoded;
        write(encoded);
        OverwriteInPlace(target, encoded.Bytes());
        return;
    }
    TemporaryFile temp(target);
    {
        // The inner scope closes the file stream before Commit renames the file.
        TFileStream stream(temp.Path(), fmCreate);
        write(stream);
        stream.Flush();
    }
    // If write throws, Commit is never reached and temp's destructor removes the partial file.
    temp.Commit(target);
}

} // namespace quorvix
