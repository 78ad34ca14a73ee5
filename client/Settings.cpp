#include "DeskLook.h"

#include "Colors.h"
#include "Cp1251.h"
#include "DeskTexts.h"
#include "IniFile.h"
#include "MainUnit.h"
#include "Notices.h"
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
constexpr std::int32_t kDefaultNickColor = 16711680; // 0xFF0000, blue

platform::IniFile settingsFile() {
    return platform::IniFile(QFile::encodeName(SettingsPath()).toStdString());
}

QString readText(const platform::IniFile& ini, const char* section, const char* key,
                 const char* defaultUtf8) {
    return platform::FromCp1251(
        ini.readString(section, key, platform::ToCp1251(QString::fromUtf8(defaultUtf8))));
}

} // namespace

QString SettingsPath() {
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QDir::homePath();
    return QDir(profile).filePath(QStringLiteral("Application Data/Murmelo/chat.ini"));
}

void LoadSettings(TfrmMain& form) {
    try {
        const platform::IniFile ini = settingsFile();
        form.edPort->setText(readText(ini, kGlobal, "Port", "3242"));
        form.edAddress->setText(readText(ini, kGlobal, "IP", "192.168."));

        const std::string skin = ini.readString(
            kGlobal, "Skin", platform::ToCp1251(QString::fromUtf8(texts::kDefaultSkin)));
        int entry = 0;
        for (int i = 0; i < form.cbSkinSelect->count(); ++i) {
            if (protocol::Cp1251EqualsNoCase(platform::ToCp1251(form.cbSkinSelect->itemText(i)),
                                             skin)) {
                entry = i;
                break;
            }
        }
        form.cbSkinSelect->setCurrentIndex(entry);
        cbSkinSelectSelect(form);

        form.edNick->setText(readText(ini, kNickSettings, "NickName", ""));
        // A value longer than its box shows its beginning, as typed into a new window.
        for (QLineEdit* box :
             {static_cast<QLineEdit*>(form.edPort), static_cast<QLineEdit*>(form.edAddress),
              static_cast<QLineEdit*>(form.edNick)})
            box->setCursorPosition(0);
        const std::int32_t colour = ini.readInteger(kNickSettings, "NickColor", kDefaultNickColor);
        form.colours.SetFontColor(form.edNick, colour);
        form.SetClNickColor(colour);
        form.dlgClNick->setCurrentColor(TColorToQColor(colour));

        DeskNotices& notices = *form.notices;
        notices.rules.Private = ini.readInteger(kNotify, "Private", 1) != 0;
        notices.rules.Mention = ini.readInteger(kNotify, "Mention", 1) != 0;
        notices.rules.Public = ini.readInteger(kNotify, "Public", 0) != 0;
        notices.historyEnabled = ini.readInteger(kHistory, "Enabled", 1) != 0;
    } catch (...) {
        // A settings file that cannot be read leaves the rest of the window as designed.
    }
}

void SaveSettings(TfrmMain& form) {
    try {
        // Only the last level would be created otherwise, and no profile here has an
        // "Application Data" folder: every setting would be lost on every exit.
        if (!QDir().mkpath(QFileInfo(SettingsPath()).absolutePath()))
            return;
        platform::IniFile ini = settingsFile();
        const auto text = [](const QLineEdit* edit) { return platform::ToCp1251(edit->text()); };
        if (!ini.writeString(kGlobal, "Port", text(form.edPort)) ||
            !ini.writeString(kGlobal, "IP", text(form.edAddress)) ||
            !ini.writeString(kGlobal, "Skin",
                             platform::ToCp1251(form.cbSkinSelect->currentText())) ||
            !ini.writeString(kNickSettings, "NickName", text(form.edNick)))
            return;
        const DeskNotices& notices = *form.notices;
        if (!ini.writeInteger(kNickSettings, "NickColor", form.colours.FontColor(form.edNick)) ||
            !ini.writeInteger(kNotify, "Private", notices.rules.Private) ||
            !ini.writeInteger(kNotify, "Mention", notices.rules.Mention) ||
            !ini.writeInteger(kNotify, "Public", notices.rules.Public))
            return;
        ini.writeInteger(kHistory, "Enabled", notices.historyEnabled);
    } catch (...) {
        // Nothing is reported at exit; the values not yet written are lost.
    }
}

} // namespace murmelo::desk
