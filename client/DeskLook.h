// The desk's look and memory as plain data: skins from the Skins folder beside the program,
// and the settings file chat.ini under the user's profile. The main window applies what is
// read here and hands over what is to be written.
#pragma once

#include "ControlColours.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace murmelo::desk {

// One listed skin; attached to its entry of cbSkinSelect (entry 0, the built-in look, has none).
struct TSkinParam {
    QString SkinName;
    QString SkinAuthor;
    QString SkinVersion;
    QString SkinFolder;
};

// What applying a skin does to one background picture.
struct SkinPicture {
    enum class Change { Keep, Release, Show };
    Change change = Change::Keep; // a picture that cannot be read keeps what was shown
    QImage image;                 // for Show
};

// Everything a skin's scskin.ini sets, read at once.
struct SkinLook {
    SkinPicture bgStatus; // behind pnStatus
    SkinPicture bgType;   // behind pnType
    std::optional<Look> colours;
    QString about; // stAbout's text
    // False when an error broke off the reading: what was read is applied all the same.
    bool complete = true;
};

// Skins (Skins.cpp).
// The folder "Skins" beside the program; a test points it at a folder of its own.
QString SkinsFolder();
void SetSkinsFolder(const QString& folder);
// The skins of the folder, in the order of its listing.
std::vector<TSkinParam> ListSkins();
// The look of a listed skin; none when its folder or its scskin.ini has gone.
std::optional<SkinLook> ReadSkin(const TSkinParam& skin);

// Settings (Settings.cpp): the values of chat.ini in the order of the file. Reading fills
// every value, with its default when the key or the file is absent; a value the reading did
// not reach (an error broke it off) stays empty. Writing writes the values present, in
// order, and stops at the first that cannot be written.
struct DeskSettings {
    std::optional<QString> Port;
    std::optional<QString> IP;
    std::optional<QString> Skin;
    std::optional<QString> NickName;
    std::optional<std::int32_t> NickColor;
    // [Notify]: which lines raise a desktop notification.
    std::optional<bool> NotifyPrivate;
    std::optional<bool> NotifyMention;
    std::optional<bool> NotifyPublic;
    // A notification asks for the desktop's sound.
    std::optional<bool> NotifySound;
    // [History]
    std::optional<bool> HistoryEnabled;
    // [Tray]: the tray icon, and closing the window to it.
    std::optional<bool> TrayEnabled;
    std::optional<bool> TrayHideOnClose;
};

QString SettingsPath();
DeskSettings ReadSettings();
// False when not every value present was written (the file keeps what it had of the rest).
bool WriteSettings(const DeskSettings& settings);

} // namespace murmelo::desk
