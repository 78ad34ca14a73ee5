#include "DeskLook.h"

#include "Colors.h"
#include "DeskTexts.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "Text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace murmelo::desk {
namespace {

QString& skinsFolderOverride() {
    static QString folder;
    return folder;
}

platform::IniFile openIni(const QString& path) {
    return platform::IniFile(QFile::encodeName(path).toStdString());
}

QString readText(const platform::IniFile& ini, const char* section, const char* key,
                 const QString& defaultValue) {
    return platform::FromCp1251(ini.readString(section, key, platform::ToCp1251(defaultValue)));
}

// Blanks and control characters, the way the skin name is judged empty.
bool isBlankName(const std::string& name) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

// Pictures by extension. Windows metafiles ("emf", "wmf") have no reader on this
// platform and count as unreadable, like any extension not in the list.
std::optional<QImage> loadPicture(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    QImage image;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        image = platform::DecodeJpegFile(path);
    else if (ext == QLatin1String("bmp"))
        image.load(path, "BMP");
    else if (ext == QLatin1String("ico"))
        image.load(path, "ICO");
    if (image.isNull())
        return std::nullopt;
    return image;
}

// A picture named in [images]: shown when its file can be read, kept when it cannot,
// released when there is no such file.
SkinPicture readPicture(const QString& skinFolder, const platform::IniFile& ini, const char* key) {
    QString value = readText(ini, "images", key, {});
    value.replace(QLatin1Char('\\'), QLatin1Char('/')); // skins made on Windows
    const QString path = skinFolder + value;
    if (value.isEmpty() || !QFileInfo(path).isFile())
        return SkinPicture{SkinPicture::Change::Release, {}};
    if (auto image = loadPicture(path))
        return SkinPicture{SkinPicture::Change::Show, std::move(*image)};
    return {};
}

std::int32_t readColour(const platform::IniFile& ini, const char* key, std::int32_t def) {
    return ini.readInteger("colors", key, def);
}

// The skin's colours; each one it leaves out is the built-in look's.
Look readLook(const platform::IniFile& ini) {
    const Look& d = kBuiltInLook;
    return Look{readColour(ini, "wndChatColor", d.chat),
                readColour(ini, "wndChatTextColor", d.chatText),
                readColour(ini, "wndUsersColor", d.users),
                readColour(ini, "wndUsersTextColor", d.usersText),
                readColour(ini, "wndTypeColor", d.input),
                readColour(ini, "wndTypeTextColor", d.inputText),
                readColour(ini, "wndMainTextColor", d.mainText),
                readColour(ini, "wndStatusBgColor", d.rightPanel),
                readColour(ini, "wndTypeBgColor", d.bottomPanel),
                readColour(ini, "OmicronColor", d.server),
                readColour(ini, "PrivRecvHL", d.privRecv),
                readColour(ini, "PrivSendHL", d.privSend)};
}

} // namespace

QString SkinsFolder() {
    const QString& folder = skinsFolderOverride();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/Skins")
                            : folder;
}

void SetSkinsFolder(const QString& folder) {
    skinsFolderOverride() = folder;
}

std::vector<TSkinParam> ListSkins() {
    std::vector<TSkinParam> found;
    const QDir skins(SkinsFolder());
    if (!skins.exists())
        return found;
    const QStringList entries =
        skins.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) {
        const QString iniPath = skins.filePath(entry) + QStringLiteral("/scskin.ini");
        if (!QFileInfo(iniPath).isFile())
            continue;
        const platform::IniFile ini = openIni(iniPath);
        TSkinParam skin;
        skin.SkinFolder = entry;
        // A line break cannot stand in a value, so it marks a key that is absent.
        const std::string name = ini.readString("general", "SkinName", "\n");
        if (name == "\n")
            skin.SkinName = entry;
        else if (isBlankName(name))
            skin.SkinName = QString::fromLatin1(texts::kUnknownSkin);
        else
            skin.SkinName = platform::FromCp1251(name);
        skin.SkinAuthor = readText(ini, "general", "SkinAuthor", {});
        skin.SkinVersion = readText(ini, "general", "SkinVersion", QStringLiteral("1"));
        found.push_back(std::move(skin));
    }
    return found;
}

std::optional<SkinLook> ReadSkin(const TSkinParam& skin) {
    const QString folder = SkinsFolder() + QLatin1Char('/') + skin.SkinFolder + QLatin1Char('/');
    const QString iniPath = folder + QStringLiteral("scskin.ini");
    // "Skin file not exists!": a skin removed since the start; nothing is shown.
    if (!QFileInfo(folder).isDir() || !QFileInfo(iniPath).isFile())
        return std::nullopt;
    SkinLook look;
    try {
        const platform::IniFile ini = openIni(iniPath);
        look.about = QString::fromUtf8(texts::kSkinAuthor) + skin.SkinAuthor + QLatin1Char('\n') +
                     QString::fromUtf8(texts::kSkinVersion) + skin.SkinVersion;
        try {
            look.bgStatus = readPicture(folder, ini, "bgControl");
            look.bgType = readPicture(folder, ini, "bgType");
            look.colours = readLook(ini);
        } catch (...) {
            look.complete = false;
        }
    } catch (...) {
        return std::nullopt;
    }
    return look;
}

} // namespace murmelo::desk
