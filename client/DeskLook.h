// The desk's look and memory: skins from the Skins folder beside the program, and the
// settings file chat.ini under the user's profile. Both work on the main window's controls.
#pragma once

#include <QString>

namespace murmelo::desk {

class TfrmMain;

// One listed skin; attached to its entry of cbSkinSelect (entry 0, the built-in look, has none).
struct TSkinParam {
    QString SkinName;
    QString SkinAuthor;
    QString SkinVersion;
    QString SkinFolder;
};

// Skins (Skins.cpp).
// The folder "Skins" beside the program; a test points it at a folder of its own.
QString SkinsFolder();
void SetSkinsFolder(const QString& folder);
// The record of an entry of cbSkinSelect; none for entry 0 and for no entry.
const TSkinParam* SkinParamAt(const TfrmMain& form, int index);

void ScanSkins(TfrmMain& form);
void cbSkinSelectSelect(TfrmMain& form);
bool ApplySkin(TfrmMain& form, const TSkinParam* skin);
void ResetDefaultLook(TfrmMain& form);
void ReleaseBgStatus(TfrmMain& form);
void ReleaseBgType(TfrmMain& form);
// Empties cbSkinSelect from the end, releasing the records.
void ReleaseSkinEntries(TfrmMain& form);

// Settings (Settings.cpp).
QString SettingsPath();
void LoadSettings(TfrmMain& form);
void SaveSettings(TfrmMain& form);

} // namespace murmelo::desk
