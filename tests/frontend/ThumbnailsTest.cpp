/*
 * Checks TThumbnails. Find first returns a null image, the picture is loaded in the background,
 * and Ready is emitted with its path once Find can return the thumbnail. Thumbnails keep the
 * aspect ratio, with the long side limited to 48 pixels and small pictures never enlarged. By
 * default they are also written to a cache file whose name depends on the path, size and
 * modification time. The window shows them as row icons.
 */
#include <QFileInfo>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>

#include "DeskTestSupport.h"
#include "frontend/PMain.h"
#include "frontend/Thumbnails.h"

namespace quorvix {
namespace {

using test::DeskTest;

TEST(Thumbnails, AreMadeInTheBackgroundAndKeptOnDiskByPathSizeAndTime) {
    test::TempDir dir;
    const QString picture = test::QtPathOf(dir, "wide.bmp");
    test::WriteFile(picture, test::MakeBmp(96, 48, 0, 0, 255));
    // The cache file is removed first, so an earlier run cannot make the first Find succeed from
    // disk.
    const QString cached = TThumbnails::CacheFile(QFileInfo(picture));
    QFile::remove(cached);
    {
        TThumbnails thumbnails([] { return QString("/nonexistent/QuorvixHush"); });
        QSignalSpy ready(&thumbnails, &TThumbnails::Ready);
        EXPECT_TRUE(thumbnails.Find(picture).isNull());
        ASSERT_TRUE(ready.wait(10000));
        EXPECT_EQ(ready.takeFirst().value(0).toString(), picture);
        const QImage thumbnail = thumbnails.Find(picture);
        // 96x48 is scaled so the long side becomes 48, giving 48x24.
        EXPECT_EQ(thumbnail.size(), QSize(48, 24));
        EXPECT_EQ(thumbnail.pixelColor(10, 10), QColor(0, 0, 255));
    }
    // The cache file is written by the time the object is gone and holds the scaled size.
    EXPECT_EQ(QImageReader(cached).size(), QSize(48, 24));

    // A new session takes it from the cache; a changed picture has a cache file of its own.
    const QImage marked(cached);
    QImage changedCache = marked;
    // Filling the cache green marks it: a thumbnail made again from the blue picture would not be
    // green.
    changedCache.fill(Qt::green);
    ASSERT_TRUE(changedCache.save(cached, "PNG"));
    {
        TThumbnails thumbnails([] { return QString(); });
        QSignalSpy ready(&thumbnails, &TThumbnails::Ready);
        thumbnails.Find(picture);
        ASSERT_TRUE(ready.wait(10000));
        EXPECT_EQ(thumbnails.Find(picture).pixelColor(1, 1), QColor(Qt::green));
    }
    test::WriteFile(picture, test::MakeBmp(20, 40, 0, 0, 255));
    // A new size and time give another cache file name, so the stale thumbnail is not reused.
    EXPECT_NE(TThumbnails::CacheFile(QFileInfo(picture)), cached);
}

TEST(Thumbnails, WithoutTheDiskCacheTheCacheFolderIsLeftAlone) {
    test::TempDir dir;
    const QString picture = test::QtPathOf(dir, "tall.bmp");
    test::WriteFile(picture, test::MakeBmp(20, 40, 0, 255, 0));
    TThumbnails thumbnails([] { return QString(); });
    thumbnails.SetDiskCache(false);
    QSignalSpy ready(&thumbnails, &TThumbnails::Ready);
    thumbnails.Find(picture);
    ASSERT_TRUE(ready.wait(10000));
    // 20x40 already fits within 48 and keeps its size.
    EXPECT_EQ(thumbnails.Find(picture).size(), QSize(20, 40));
    EXPECT_FALSE(QFileInfo::exists(TThumbnails::CacheFile(QFileInfo(picture))));
}

TEST(Thumbnails, AFileThatIsNoPictureIsAskedForOnce) {
    test::TempDir dir;
    const QString notes = test::QtPathOf(dir, "notes.jpg");
    test::WriteFile(notes, "no picture");
    TThumbnails thumbnails([] { return QString("/nonexistent/QuorvixHush"); });
    QSignalSpy ready(&thumbnails, &TThumbnails::Ready);
    EXPECT_TRUE(thumbnails.Find(notes).isNull());
    // A file that cannot be read as a picture emits no Ready and is not loaded again when asked a
    // second time.
    EXPECT_FALSE(ready.wait(300));
    EXPECT_TRUE(thumbnails.Find(notes).isNull());
    EXPECT_FALSE(QFileInfo::exists(TThumbnails::CacheFile(QFileInfo(notes))));
}

TEST_F(DeskTest, RowsInViewGetTheirThumbnail) {
    form_->resize(1000, 700);
    form_->show();
    test::WriteFile(PathOf("a.bmp"), test::MakeBmp(30, 60, 255, 0, 0));
    form_->ListView1->AddRow(PathOf("a.bmp"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form_->ListView1->item(0, 0)->icon().isNull(); }, 10000));
    // 30x60 scales to 24x48, with the long side at 48.
    EXPECT_EQ(form_->ListView1->item(0, 0)->icon().availableSizes().value(0), QSize(24, 48));
}

} // namespace
} // namespace quorvix
