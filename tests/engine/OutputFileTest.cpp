/*
 * Checks three things: output writers are picked by file extension in any letter case,
 * ReplaceFileWith writes a temporary beside the target and renames it only once the write has
 * finished, and each writer raises EWriteError when the stream stops taking bytes. The full-disk
 * cases wrap a memory stream or the temporary file stream in TFullDiskStream. TFullDiskStream caps
 * the bytes passed on. Each writer is run once on an unlimited stream first, so that the cut-off
 * points can be set from its real output size.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EngineTestSupport.h"
#include "engine/OutputWriters.h"

namespace quorvix::test {
namespace {

TEST(FindOutputWriterTest, ExtensionsInAnyLetterCase) {
    EXPECT_EQ(FindOutputWriter(".bmp"), &WriteBmpFile);
    EXPECT_EQ(FindOutputWriter(".BMP"), &WriteBmpFile);
    EXPECT_EQ(FindOutputWriter(".jpg"), &WriteJpegFile);
    EXPECT_EQ(FindOutputWriter(".Jpg"), &WriteJpegFile);
    EXPECT_EQ(FindOutputWriter(".JPEG"), &WriteJpegFile);
    EXPECT_EQ(FindOutputWriter(".GiF"), &WriteGifFile);
    EXPECT_EQ(FindOutputWriter(".PNG"), &WritePngFile);
    // A missing dot, an empty string, a lone dot, an unknown extension, a trailing space, a prefix
    // and a longer suffix all find no writer.
    for (const char* ext : {"bmp", "", ".", ".tga", ".bmp ", ".bm", ".pngx"})
        EXPECT_EQ(FindOutputWriter(ext), nullptr) << ext;
}

void Put(TStream& stream, std::string_view text) { stream.WriteBuffer(text.data(), text.size()); }

class ReplaceFileTest : public testing::Test {
protected:
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
        // bits.
        return st.st_mode & 07777;
    }
    TempDir dir_;
};

TEST_F(ReplaceFileTest, FailingWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const std::string path = dir_ / "picture.bmp";
    WriteFile(path, "original");
    // The writer has already written part of its data when it throws. The exception must reach the
    // caller unchanged, with the target untouched and the temporary gone.
    EXPECT_THROW(ReplaceFileWith(path,
                                 [](TStream& stream) {
                                     Put(stream, "half");
                                     throw EWriteError();
                                 }),
                 EWriteError);
    EXPECT_EQ(ReadFile(path), "original");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"picture.bmp"}));
}

TEST_F(ReplaceFileTest, WritesBesideTheTargetThenRenames) {
    const std::string path = dir_ / "picture.bmp";
    std::string tempSeen;
    ReplaceFileWith(path, [&](TStream& stream) {
        // The stream the writer receives is a file stream, so its name reveals where the temporary
        // lives.
        auto* file = dynamic_cast<TFileStream*>(&stream);
        ASSERT_NE(file, nullptr);
        tempSeen = file->FileName();
        EXPECT_FALSE(FileExists(path)) << "the target appears only when complete";
        Put(stream, "new");
    });
    // The temporary sits in the target's own directory, so the final rename stays inside one
    // directory.
    EXPECT_EQ(ExtractFilePath(tempSeen), dir_.Path() + "/");
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"picture.bmp"}));
}

TEST_F(ReplaceFileTest, PermissionsKeptOrTakenFromUmask) {
    const std::string existing = dir_ / "existing.bmp";
    WriteFile(existing, "x");
    ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
    ReplaceFileWith(existing, [](TStream& stream) { Put(stream, "y"); });
    // Replacing an existing file keeps its mode 0604 rather than applying the umask.
    EXPECT_EQ(Mode(existing), 0604u);

    // A new file gets 0666 with the umask 027 bits cleared, which is 0640.
    const mode_t old = ::umask(027);
    ReplaceFileWith(dir_ / "fresh.bmp", [](TStream& stream) { Put(stream, "z"); });
    ::umask(old);
    EXPECT_EQ(Mode(dir_ / "fresh.bmp"), 0640u);
}

TEST_F(ReplaceFileTest, SymbolicLinkKeepsPointingAtTheReplacedFile) {
    const std::string real = dir_ / "real.bmp";
    const std::string link = dir_ / "link.bmp";
    WriteFile(real, "old");
    std::filesystem::create_symlink(real, link);
    // Writing through the link changes the file it points at and leaves the link itself as a link.
    ReplaceFileWith(link, [](TStream& stream) { Put(stream, "new"); });
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
}

TEST_F(ReplaceFileTest, LongFileNameStillGetsATemporary) {
    // The name is 254 characters long, and a temporary must still be made for it.
    const std::string path = dir_ / (std::string(250, 'n') + ".bmp");
    ReplaceFileWith(path, [](TStream& stream) { Put(stream, "ok"); });
    EXPECT_EQ(ReadFile(path), "ok");
}

TEST_F(ReplaceFileTest, MissingDirectoryRaises) {
    // A missing parent directory makes the temporary impossible to create, and this surfaces as
    // EFCreateError.
    EXPECT_THROW(ReplaceFileWith(dir_ / "none/picture.bmp", [](TStream&) {}), EFCreateError);
}

// Passes writes on to a target stream until limit bytes have gone, then takes no more, as a
// full disk does.
class TFullDiskStream : public TStream {
public:
    TFullDiskStream(TStream& target, std::size_t limit) : target_(target), limit_(limit) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // written_ never passes limit_, so the subtraction cannot wrap. With limit 100, 80 written
        // and 50 asked, 20 go through; every later call passes 0. Returning fewer bytes than asked
        // is how fullness shows.
        const std::size_t n = target_.Write(buffer, std::min(count, limit_ - written_));
        written_ += n;
        return n;
    }
    // Seek is forwarded so writers that move back in the output work on the real target.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return target_.Seek(offset, origin); }

private:
    TStream& target_;
    std::size_t limit_;
    std::size_t written_ = 0;
};

struct FullDiskCase {
    const char* Name;
    OutputWriter Writer;
    TPixelFormat Format;  // pf32bit: with alpha
};

class WriterOnFullDisk : public testing::TestWithParam<FullDiskCase> {};

// The writers encode straight into the output: a write that fails at the start, in the middle or
// at the last byte reaches the caller as the stream's own error, and the old file stays.
TEST_P(WriterOnFullDisk, FailedWriteRaisesAndKeepsTheOldFile) {
    const FullDiskCase& c = GetParam();
    // A writer may take the bitmap's pixels over: each write gets its own.
    auto bitmap = [&] { return RandomBitmap(400, 300, c.Format, 7); };
    TPictureMetadata metadata;
    // 32-bit cases mark the alpha as full, so the writers encode the alpha channel.
    if (c.Format == pf32bit) metadata.Alpha = TAlphaKind::Full;
    TMemoryStream whole;
    c.Writer(*bitmap(), metadata, whole);
    const auto size = static_cast<std::size_t>(whole.Size());
    // Output over 64 KiB makes the middle and last-byte cut-offs fall after several buffers have
    // already been written.
    ASSERT_GT(size, std::size_t{64 * 1024}) << "the output spans several buffers of every writer";

    // The four limits stop the stream at the first byte, early in the header area, halfway, and
    // one byte short of the end.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, size / 2, size - 1}) {
        TMemoryStream target;
        TFullDiskStream full(target, limit);
        EXPECT_THROW(c.Writer(*bitmap(), metadata, full), EWriteError) << "limit " << limit;
    }

    TempDir dir;
    const std::string path = dir / "picture.out";
    WriteFile(path, "original");
    EXPECT_THROW(ReplaceFileWith(path,
                                 [&](TStream& stream) {
                                     // The cap of half the size is applied to the temporary file
                                     // stream, so the failure happens partway through a real file
                                     // write.
                                     TFullDiskStream full(stream, size / 2);
                                     c.Writer(*bitmap(), metadata, full);
                                 }),
                 EWriteError);
    EXPECT_EQ(ReadFile(path), "original");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"picture.out"}));
}

// Six cases cover every writer, with 24-bit and 32-bit variants for BMP and PNG. Each test is
// named from the case's Name field.
INSTANTIATE_TEST_SUITE_P(Writers, WriterOnFullDisk,
                         testing::Values(FullDiskCase{"Bmp", &WriteBmpFile, pf24bit},
                                         FullDiskCase{"BmpAlpha", &WriteBmpFile, pf32bit},
                                         FullDiskCase{"Jpeg", &WriteJpegFile, pf24bit},
                                         FullDiskCase{"Png", &WritePngFile, pf24bit},
                                         FullDiskCase{"PngAlpha", &WritePngFile, pf32bit},
                                         FullDiskCase{"Gif", &WriteGifFile, pf24bit}),
                         [](const testing::TestParamInfo<FullDiskCase>& info) { return std::string(info.param.Name); });

} // namespace
} // namespace quorvix::test
