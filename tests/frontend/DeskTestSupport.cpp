/*
 * Provides the fakes and helpers the desk tests run on: scripted dialogs that record each request
 * and answer from queues, a launcher that records converter calls and ends them through callbacks,
 * file and path helpers, a BMP writer and a tiny text picture format. TRecordingLauncher keeps
 * each call's completion callback until the call ends. A set callback marks the call as running,
 * and Finish or StopAll clears it before invoking it, so each call is reported at most once.
 * Without Manual, every start queues its own end on the application's event loop.
 */
#include "DeskTestSupport.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <QApplication>
#include <QFile>
#include <gtest/gtest.h>

#include "platform/Picture.h"

namespace quorvix::test {

QStringList TScriptedDialogs::OpenPictures(const QStringList& nameFilters) {
    // Records the filters the form asked with, then hands back the scripted file list.
    PictureFilters = nameFilters;
    return Pictures;
}

std::optional<QString> TScriptedDialogs::SelectDirectory(const QString& caption) {
    DirectoryCaption = caption;
    return Directory;
}

bool TScriptedDialogs::Confirm(const QString& text) {
    Questions << text;
    // OnQuestion runs after the question is recorded but before an answer is taken. A question
    // with no queued answer fails the test and counts as no.
    if (OnQuestion) OnQuestion(text);
    if (Answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

void TRecordingLauncher::Start(const QString& program, const QStringList& arguments, TLaunchDone done) {
    Calls.push_back({program, arguments, std::move(done)});
    const std::size_t index = Calls.size() - 1;
    // DuringRun runs while the new call already counts as running, which lets tests inspect the
    // form in the middle of a conversion.
    if (DuringRun) DuringRun();
    // The end is queued rather than called, so the batch receives the result from its event loop
    // as it would from a real process. Manual leaves ending to the test.
    if (!Manual) QMetaObject::invokeMethod(qApp, [this, index] { Finish(index); }, Qt::QueuedConnection);
}

void TRecordingLauncher::Finish(std::size_t index) {
    // ASSERT_* returns from this void function on failure, so a bad index or a second end stops
    // here.
    ASSERT_LT(index, Calls.size());
    TCall& call = Calls[index];
    ASSERT_TRUE(call.Done) << "call " << index << " has already ended";
    const TOutcome outcome = Outcome ? Outcome(call) : TOutcome();
    if (outcome.Started && outcome.WritesOutput) {
        // Written like a converter would: a missing directory means no output.
        QFile output(call.Output());
        if (output.open(QIODevice::WriteOnly)) output.write(outcome.Bytes.data(), static_cast<qint64>(outcome.Bytes.size()));
    }
    // Done is taken out first, so Running() no longer counts this call and a second Finish on it
    // fails. The callback runs from the local copy because it may start new calls that grow Calls.
    const TLaunchDone done = std::exchange(call.Done, nullptr);
    // A call that did not start carries a fixed error text; a started call carries an empty one.
    done({outcome.Started, outcome.ExitCode, outcome.Started ? QString() : QString("No such file or directory"),
          outcome.ErrorOutput});
}

void TRecordingLauncher::StopAll() {
    ++Stops;
    // Stops counts the requests. The running calls are ended later, from the event loop, each
    // reported as started with exit code -1.
    QMetaObject::invokeMethod(qApp, [this] {
        for (TCall& call : Calls)
            if (call.Done) std::exchange(call.Done, nullptr)({true, -1, {}, {}});
    }, Qt::QueuedConnection);
}

int TRecordingLauncher::Running() const {
    // A call is running exactly while its callback is still set.
    return static_cast<int>(std::count_if(Calls.begin(), Calls.end(), [](const TCall& call) { return !!call.Done; }));
}

void WriteFile(const QString& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFile(QFile::encodeName(path).toStdString(), bytes)) << path.toStdString();
}

std::string ReadFile(const QString& path) { return ReadFile(QFile::encodeName(path).toStdString()); }

// The temporary directory's path is decoded from the local encoding and joined with a forward
// slash.
QString QtPathOf(const TempDir& dir, const QString& name) { return QFile::decodeName(dir.Path().c_str()) + "/" + name; }

namespace {

// "<width> <height> [orientation]" as text; anything else is a damaged picture.
class TTestPicture final : public TGraphic {
public:
    static const TGraphicClass& StaticClass() {
        static const TGraphicClass cls{"TTestPicture", &CreateGraphic<TTestPicture>, nullptr, nullptr};
        return cls;
    }
    const TGraphicClass& GraphicClass() const override { return StaticClass(); }
    bool Empty() const override { return width_ == 0; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void LoadFromStream(TStream& stream) override {
        std::string text(static_cast<std::size_t>(stream.Size()), '\0');
        stream.ReadBuffer(text.data(), text.size());
        std::istringstream in(text);
        // Fewer than two readable integers makes the picture damaged.
        if (!(in >> width_ >> height_)) throw EInvalidGraphic("Damaged test picture");
        int orientation = 1;
        // The orientation is set only when a third number follows.
        if (in >> orientation) Metadata().Orientation = orientation;
    }
    void SaveToStream(TStream&) override {}
    void Draw(TCanvas&, const TRect&) override {}

private:
    int width_ = 0;
    int height_ = 0;
};

} // namespace

std::string MakeBmp(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // Each pixel row is padded to a multiple of 4 bytes: width 4 gives 12, while width 6 gives 18,
    // rounded up to 20.
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(rowBytes * height);
    Bytes out{'B', 'M'};
    // 54 header bytes, a 14-byte file header plus a 40-byte info header, come before the pixels.
    PutU32LE(out, 54 + imageBytes);
    PutU32LE(out, 0);
    PutU32LE(out, 54);
    PutU32LE(out, 40);
    PutU32LE(out, static_cast<std::uint32_t>(width));
    PutU32LE(out, static_cast<std::uint32_t>(height));
    PutU16LE(out, 1);
    PutU16LE(out, 24);
    PutU32LE(out, 0);
    PutU32LE(out, imageBytes);
    PutU32LE(out, 2835);
    PutU32LE(out, 2835);
    PutU32LE(out, 0);
    PutU32LE(out, 0);
    // Every row is identical, with pixels stored as blue, green, red, so BMP's bottom-up row order
    // makes no difference.
    for (int y = 0; y < height; ++y) {
        Bytes row;
        for (int x = 0; x < width; ++x) row.insert(row.end(), {blue, green, red});
        row.resize(static_cast<std::size_t>(rowBytes), 0);
        out.insert(out.end(), row.begin(), row.end());
    }
    return std::string(out.begin(), out.end());
}

void RegisterTestPictureFormat() {
    // The function-local static runs the registration only once, however often this is called.
    static const bool registered = [] {
        TPicture::RegisterFileFormat("qvt", "Quorvix test pictures", TTestPicture::StaticClass());
        return true;
    }();
    (void)registered;
}

} // namespace quorvix::test
