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
    for (const char* ext : {"bmp", "", ".", ".tga", ".bmp ", ".bm", ".pngx"})
        EXPECT_EQ(FindOutputWriter(ext), nullptr) << ext;
}

void Put(TStream& stream, std::string_view text) { stream.WriteBuffer(text.data(), text.size()); }

class ReplaceFileTest : public testing::Test {
protected:
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    TempDir dir_;
};

TEST_F(ReplaceFileTest, FailingWriteKeepsTheOldFileAndLeavesNoTemporary) {
    const std::string path = dir_ / "picture.bmp";
    WriteFile(path, "original");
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
        auto* file = dynamic_cast<TFileStream*>(&stream);
        ASSERT_NE(file, nullptr);
        tempSeen = file->FileName();
        EXPECT_FALSE(FileExists(path)) << "the target appears only when complete";
        Put(stream, "new");
    });
    EXPECT_EQ(ExtractFilePath(tempSeen), dir_.Path() + "/");
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"picture.bmp"}));
}

TEST_F(ReplaceFileTest, PermissionsKeptOrTakenFromUmask) {
    const std::string existing = dir_ / "existing.bmp";
    WriteFile(existing, "x");
    ASSERT_EQ(::chmod(existing.c_str(), 0604), 0);
    ReplaceFileWith(existing, [](TStream& stream) { Put(stream, "y"); });
    EXPECT_EQ(Mode(existing), 0604u);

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
    ReplaceFileWith(link, [](TStream& stream) { Put(stream, "new"); });
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
}

TEST_F(ReplaceFileTest, LongFileNameStillGetsATemporary) {
    const std::string path = dir_ / (std::string(250, 'n') + ".bmp");
    ReplaceFileWith(path, [](TStream& stream) { Put(stream, "ok"); });
    EXPECT_EQ(ReadFile(path), "ok");
}

TEST_F(ReplaceFileTest, MissingDirectoryRaises) {
    EXPECT_THROW(ReplaceFileWith(dir_ / "none/picture.bmp", [](TStream&) {}), EFCreateError);
}

} // namespace
} // namespace quorvix::test
