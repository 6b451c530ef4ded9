#include "DeskTestSupport.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <QFile>
#include <gtest/gtest.h>

#include "platform/Picture.h"

namespace quorvix::test {

QStringList TScriptedDialogs::OpenPictures(const QStringList& nameFilters) {
    PictureFilters = nameFilters;
    return Pictures;
}

std::optional<QString> TScriptedDialogs::SelectDirectory(const QString& caption) {
    DirectoryCaption = caption;
    return Directory;
}

bool TScriptedDialogs::Confirm(const QString& text) {
    Questions << text;
    if (Answers.empty()) {
        ADD_FAILURE() << "unexpected question: " << text.toStdString();
        return false;
    }
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
}

TLaunchResult TRecordingLauncher::Run(const QString& program, const QStringList& arguments) {
    Calls.push_back({program, arguments});
    if (DuringRun) DuringRun();
    return {true, 0, {}};
}

void WriteFile(const QString& path, const std::string& bytes) {
    std::ofstream out(QFile::encodeName(path).toStdString(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path.toStdString();
}

std::string ReadFile(const QString& path) {
    std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

void PutLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// "<width> <height>" as text; anything else is a damaged picture.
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
        if (!(in >> width_ >> height_)) throw EInvalidGraphic("Damaged test picture");
    }
    void SaveToStream(TStream&) override {}
    void Draw(TCanvas&, const TRect&) override {}

private:
    int width_ = 0;
    int height_ = 0;
};

} // namespace

std::string MakeBmp(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t imageBytes = static_cast<std::uint32_t>(rowBytes * height);
    std::string out = "BM";
    PutLE(out, 54 + imageBytes, 4);
    PutLE(out, 0, 4);
    PutLE(out, 54, 4);
    PutLE(out, 40, 4);
    PutLE(out, static_cast<std::uint32_t>(width), 4);
    PutLE(out, static_cast<std::uint32_t>(height), 4);
    PutLE(out, 1, 2);
    PutLE(out, 24, 2);
    PutLE(out, 0, 4);
    PutLE(out, imageBytes, 4);
    PutLE(out, 2835, 4);
    PutLE(out, 2835, 4);
    PutLE(out, 0, 4);
    PutLE(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x) row += {static_cast<char>(blue), static_cast<char>(green), static_cast<char>(red)};
        row.resize(static_cast<std::size_t>(rowBytes), '\0');
        out += row;
    }
    return out;
}

void RegisterTestPictureFormat() {
    static const bool registered = [] {
        TPicture::RegisterFileFormat("qvt", "Quorvix test pictures", TTestPicture::StaticClass());
        return true;
    }();
    (void)registered;
}

} // namespace quorvix::test
