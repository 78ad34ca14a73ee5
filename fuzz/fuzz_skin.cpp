// A skin's scskin.ini and a picture of its own, arbitrary: listing gives the skin the name,
// the author and the version its [general] section gives, or their defaults; applying it
// gives the colours that are the file's valid integers and the defaults for the rest (the
// table in README.md, written out here rather than taken from the code), the credits as
// the box shows them, and pictures by the rules: none named or no such file, the picture
// goes; a file inside the skin's folder in a listed format that reads, it is shown; any
// other, what was shown stays. Nothing outside the skin's folder is shown, however the
// file names it ("..", a link, an absolute path).
//
// The input is the ini text, then optionally the bytes "\0PIC", a byte choosing the
// picture's extension and the picture's bytes, written as fuzz.<extension> beside it.
#include "DeskLook.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

using murmelo::fuzz::require;
using namespace murmelo::desk;
namespace platform = murmelo::platform;

namespace {

// Pictures whose sizes tell them apart: two of the skin's own, and three outside it.
struct Picture {
    const char* path; // below the scratch folder
    int width;
    int height;
    bool inside;
};
constexpr std::array<Picture, 5> kPictures = {{
    {"Skins/s/inside.bmp", 3, 5, true},
    {"Skins/s/sub/deep.bmp", 2, 9, true},
    {"Skins/other/x.bmp", 7, 2, false},
    {"Skins/outside.bmp", 6, 6, false},
    {"secret.bmp", 5, 4, false},
}};

constexpr std::array<const char*, 7> kExtensions = {"bmp", "jpg", "jpeg", "ico",
                                                    "emf", "JPG", "txt"};

struct Scratch {
    QString root;
    QString skinFolder; // with its trailing separator, as the skin reader forms it
    QString ini;
};

const Scratch& scratch() {
    static const Scratch s = [] {
        const std::string dir = murmelo::fuzz::MakeScratchFolder("fuzz_skin");
        Scratch made;
        made.root = QString::fromStdString(dir);
        const QDir root(made.root);
        require(root.mkpath(QStringLiteral("Skins/s/sub")) &&
                    root.mkpath(QStringLiteral("Skins/other")),
                "cannot make the skins folder");
        for (const Picture& p : kPictures) {
            QImage image(p.width, p.height, QImage::Format_RGB32);
            image.fill(0x336699);
            require(image.save(root.filePath(QString::fromLatin1(p.path)), "BMP"),
                    "cannot write a picture");
        }
        // A link inside the skin's folder to a picture outside it.
        require(::symlink((dir + "/secret.bmp").c_str(), (dir + "/Skins/s/link.bmp").c_str()) == 0,
                "cannot make the link");
        SetSkinsFolder(root.filePath(QStringLiteral("Skins")));
        made.skinFolder = root.filePath(QStringLiteral("Skins/s")) + QLatin1Char('/');
        made.ini = made.skinFolder + QStringLiteral("scskin.ini");
        return made;
    }();
    return s;
}

void writeFile(const QString& path, std::string_view bytes) {
    QFile file(path);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
                    static_cast<qint64>(bytes.size()),
            "cannot write a scratch file");
}

std::string realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? std::string(resolved) : std::string();
}

// What applying the skin must do with the picture named `named`, found out with the C
// library rather than with the reader's own means.
SkinPicture expectedPicture(QString named) {
    named.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString path = scratch().skinFolder + named;
    const QByteArray bytes = QFile::encodeName(path);
    struct stat info {};
    if (named.isEmpty() || named.contains(QChar(0)) || ::stat(bytes.constData(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return SkinPicture{SkinPicture::Change::Release, {}};
    const std::string folder = realPath(QFile::encodeName(scratch().skinFolder)) + '/';
    if (!realPath(bytes).starts_with(folder))
        return {};
    const int dot = static_cast<int>(named.lastIndexOf(QLatin1Char('.')));
    const QString ext = dot < 0 || named.indexOf(QLatin1Char('/'), dot) >= 0
                            ? QString()
                            : named.mid(dot + 1).toLower();
    QImage image;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        image = platform::DecodeJpegFile(path);
    else if (ext == QLatin1String("bmp") || ext == QLatin1String("ico"))
        image.load(path, ext.toUpper().toLatin1().constData());
    if (image.isNull())
        return {};
    return SkinPicture{SkinPicture::Change::Show, image};
}

void checkPicture(const SkinPicture& got, const platform::IniFile& ini, const char* key) {
    const SkinPicture want =
        expectedPicture(platform::FromCp1251(ini.readString("images", key, "")));
    require(got.change == want.change, "a picture changed otherwise than the rules say");
    require(got.image == want.image, "another picture than the one named");
    if (got.change != SkinPicture::Change::Show)
        return;
    for (const Picture& p : kPictures)
        require(p.inside || got.image.size() != QSize(p.width, p.height),
                "a picture from outside the skin's folder");
}

struct Colour {
    const char* key;
    std::int32_t Look::*field;
    std::int32_t documented;
};
// clang-format off
constexpr std::array<Colour, 12> kColours = {{
    {"wndChatColor",      &Look::chat,        -16777211},
    {"wndChatTextColor",  &Look::chatText,    0},
    {"wndUsersColor",     &Look::users,       -16777211},
    {"wndUsersTextColor", &Look::usersText,   -16777208},
    {"wndTypeColor",      &Look::input,       -16777211},
    {"wndTypeTextColor",  &Look::inputText,   -16777208},
    {"wndMainTextColor",  &Look::mainText,    128},
    {"wndStatusBgColor",  &Look::rightPanel,  12639424},
    {"wndTypeBgColor",    &Look::bottomPanel, 15780518},
    {"OmicronColor",      &Look::server,      8421504},
    {"PrivRecvHL",        &Look::privRecv,    8254845},
    {"PrivSendHL",        &Look::privSend,    8224255},
}};
// clang-format on

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scratch& s = scratch();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t marker = input.find(std::string_view("\0PIC", 4));
    writeFile(s.ini, input.substr(0, marker));
    for (const char* ext : kExtensions)
        QFile::remove(s.skinFolder + QStringLiteral("fuzz.") + QLatin1String(ext));
    if (marker != std::string_view::npos && marker + 4 < input.size()) {
        const auto choice = static_cast<unsigned char>(input[marker + 4]) % kExtensions.size();
        writeFile(s.skinFolder + QStringLiteral("fuzz.") + QLatin1String(kExtensions[choice]),
                  input.substr(marker + 5));
    }

    const platform::IniFile ini(QFile::encodeName(s.ini).toStdString());
    const std::vector<TSkinParam> skins = ListSkins();
    require(skins.size() == 1 && skins.front().SkinFolder == QLatin1String("s"),
            "the skin is not listed once under its folder");
    const TSkinParam& skin = skins.front();
    // A line break cannot stand in a value: it tells an absent key.
    const std::string name = ini.readString("general", "SkinName", "\n");
    const bool blank = std::all_of(name.begin(), name.end(),
                                   [](char c) { return static_cast<unsigned char>(c) <= ' '; });
    require(skin.SkinName == (name == "\n" ? QStringLiteral("s")
                              : blank      ? QStringLiteral("unknown")
                                           : platform::FromCp1251(name)),
            "the skin's name is not the file's or its default");
    const QString author = platform::FromCp1251(ini.readString("general", "SkinAuthor", ""));
    const QString version = platform::FromCp1251(ini.readString("general", "SkinVersion", "1"));
    require(skin.SkinAuthor == author && skin.SkinVersion == version,
            "the author or the version is not the file's or its default");

    const std::optional<SkinLook> look = ReadSkin(skin);
    require(look.has_value() && look->complete, "a skin whose file is there did not apply");
    require(look->about == QString::fromUtf8(" Автор: ") + author + QLatin1Char('\n') +
                               QString::fromUtf8(" Версия: ") + version,
            "the credits are not the author's and the version's lines");
    require(look->colours.has_value(), "a skin without colours");
    for (const Colour& c : kColours) {
        const std::int32_t want =
            platform::ParseIniInteger(ini.readString("colors", c.key, "")).value_or(c.documented);
        require((*look->colours).*c.field == want,
                "a colour that is neither the file's integer nor its default");
    }
    checkPicture(look->bgStatus, ini, "bgControl");
    checkPicture(look->bgType, ini, "bgType");
    return 0;
}
