// Test program of the window: a QApplication on the offscreen platform unless another is chosen.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "DeskTestSupport.h"

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Thumbnails go to a cache folder of this run, not the user's.
    const QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quorvix");
    ::testing::InitGoogleTest(&argc, argv);
    quorvix::test::RegisterTestPictureFormat();
    return RUN_ALL_TESTS();
}
