/*
 * Loads and stores the desk's settings in one ini file under the user's profile folder. Reading
 * gives a default for each missing key; writing touches only the fields that hold a value. Text is
 * Windows-1251 in the file and QString outside it. Section and key names appear once in each
 * direction and must agree, or a saved setting is not found again.
 */
#include "DeskLook.h"

#include "DeskTexts.h"
#include "IniFile.h"
#include "Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace murmelo::desk {
namespace {

constexpr const char* kGlobal = "Global";
constexpr const char* kNickSettings = "NickSettings";
constexpr const char* kNotify = "Notify";
constexpr const char* kHistory = "History";
constexpr const char* kTray = "Tray";
// Red sits in the low byte and blue in the third: 255 * 65536 = 16711680.
constexpr std::int32_t kDefaultNickColor = 16711680; // 0xFF0000, blue

platform::IniFile settingsFile() {
    return platform::IniFile(QFile::encodeName(SettingsPath()).toStdString());
}

QString readText(const platform::IniFile& ini, const char* section, const char* key,
                 const char* defaultUtf8) {
    // The default makes the round trip through Windows-1251 too, so it should hold only characters
    // of that code page.
    return platform::FromCp1251(
        ini.readString(section, key, platform::ToCp1251(QString::fromUtf8(defaultUtf8))));
}

} // namespace

QString SettingsPath() {
    // A variable that is set but empty counts as unset. With only HOME=/home/u the result is
    // "/home/u/Application Data/Murmelo/chat.ini".
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QDir::homePath();
    return QDir(profile).filePath(QStringLiteral("Application Data/Murmelo/chat.ini"));
}

DeskSettings ReadSettings() {
    DeskSettings s;
    // Fields are filled one by one, so if a read throws, those before it keep their values and the
    // rest stay as DeskSettings constructs them.
    try {
        const platform::IniFile ini = settingsFile();
        // The port stays text here; Session::ConnectToServer turns it into a number.
        s.Port = readText(ini, kGlobal, "Port", "3242");
        s.IP = readText(ini, kGlobal, "IP", "192.168.");
        s.Skin = readText(ini, kGlobal, "Skin", texts::kDefaultSkin);
        s.NickName = readText(ini, kNickSettings, "NickName", "");
        s.NickColor = ini.readInteger(kNickSettings, "NickColor", kDefaultNickColor);
        // Any number but 0 means on, for this and the other flags.
        s.NotifyPrivate = ini.readInteger(kNotify, "Private", 1) != 0;
        s.NotifyMention = ini.readInteger(kNotify, "Mention", 1) != 0;
        s.NotifyPublic = ini.readInteger(kNotify, "Public", 0) != 0;
        s.NotifySound = ini.readInteger(kNotify, "Sound", 0) != 0;
        s.HistoryEnabled = ini.readInteger(kHistory, "Enabled", 1) != 0;
        s.TrayEnabled = ini.readInteger(kTray, "Enabled", 1) != 0;
        s.TrayHideOnClose = ini.readInteger(kTray, "HideOnClose", 0) != 0;
    } catch (...) {
        // A settings file that cannot be read leaves the rest of the window as designed.
    }
    return s;
}

bool WriteSettings(const DeskSettings& s) {
    try {
        // Only the last level would be created otherwise, and no profile here has an
        // "Application Data" folder: every setting would be lost on every exit.
        if (!QDir().mkpath(QFileInfo(SettingsPath()).absolutePath()))
            return false;
        platform::IniFile ini = settingsFile();
        const auto text = [&ini](const char* section, const char* key,
                                 const std::optional<QString>& value) {
            // A field without a value counts as success and its key is not written.
            return !value || ini.writeString(section, key, platform::ToCp1251(*value));
        };
        const auto number = [&ini](const char* section, const char* key,
                                   std::optional<std::int32_t> value) {
            return !value || ini.writeInteger(section, key, *value);
        };
        const auto flag = [&number](const char* section, const char* key,
                                    std::optional<bool> value) {
            // Tests whether a value is present, not whether it is true: false writes 0, true
            // writes 1, and an empty optional writes nothing.
            return number(section, key, value ? std::optional<std::int32_t>(*value) : std::nullopt);
        };
        // The chain stops at the first failed write, so the keys after it are not attempted and
        // the result is false.
        return text(kGlobal, "Port", s.Port) && text(kGlobal, "IP", s.IP) &&
               text(kGlobal, "Skin", s.Skin) && text(kNickSettings, "NickName", s.NickName) &&
               number(kNickSettings, "NickColor", s.NickColor) &&
               flag(kNotify, "Private", s.NotifyPrivate) &&
               flag(kNotify, "Mention", s.NotifyMention) &&
               flag(kNotify, "Public", s.NotifyPublic) && flag(kNotify, "Sound", s.NotifySound) &&
               flag(kHistory, "Enabled", s.HistoryEnabled) &&
               flag(kTray, "Enabled", s.TrayEnabled) &&
               flag(kTray, "HideOnClose", s.TrayHideOnClose);
    } catch (...) {
        // Nothing is reported at exit; the values not yet written are lost.
        return false;
    }
}

} // namespace murmelo::desk
