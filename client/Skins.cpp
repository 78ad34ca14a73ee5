#include "DeskLook.h"

#include "Colors.h"
#include "DeskTexts.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "MainUnit.h"
#include "Text.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>

#include <memory>
#include <optional>

namespace murmelo::desk {
namespace {

// The combo's model owns the records: removing an entry (or the combo) releases its record.
using SkinHandle = std::shared_ptr<const TSkinParam>;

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

void applyPicture(TfrmMain& form, QLabel* picture, const QString& skinFolder,
                  const platform::IniFile& ini, const char* key, void (*release)(TfrmMain&)) {
    QString value = readText(ini, "images", key, {});
    value.replace(QLatin1Char('\\'), QLatin1Char('/')); // skins made on Windows
    const QString path = skinFolder + value;
    if (value.isEmpty() || !QFileInfo(path).isFile()) {
        release(form);
        return;
    }
    if (const auto image = loadPicture(path)) {
        picture->setPixmap(QPixmap::fromImage(*image));
        picture->lower();
        picture->show();
    }
}

void repaintErased(QWidget* control) {
    control->update();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
        area->viewport()->update();
}

void repaintLook(TfrmMain& form) {
    for (QWidget* w : {static_cast<QWidget*>(form.pnStatus), static_cast<QWidget*>(form.pnChat),
                       static_cast<QWidget*>(form.pnType), static_cast<QWidget*>(form.lbChat),
                       static_cast<QWidget*>(form.lbUserList)})
        repaintErased(w);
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

const TSkinParam* SkinParamAt(const TfrmMain& form, int index) {
    if (index < 0 || index >= form.cbSkinSelect->count())
        return nullptr;
    const QVariant data = form.cbSkinSelect->itemData(index);
    return data.canConvert<SkinHandle>() ? data.value<SkinHandle>().get() : nullptr;
}

void ScanSkins(TfrmMain& form) {
    QObject::connect(form.cbSkinSelect, &QComboBox::activated, &form,
                     [&form](int) { cbSkinSelectSelect(form); });
    const QDir skins(SkinsFolder());
    if (!skins.exists())
        return;
    const QStringList entries =
        skins.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDir::Name | QDir::IgnoreCase);
    for (const QString& entry : entries) {
        const QString iniPath = skins.filePath(entry) + QStringLiteral("/scskin.ini");
        if (!QFileInfo(iniPath).isFile())
            continue;
        const platform::IniFile ini = openIni(iniPath);
        auto skin = std::make_shared<TSkinParam>();
        skin->SkinFolder = entry;
        // A line break cannot stand in a value, so it marks a key that is absent.
        const std::string name = ini.readString("general", "SkinName", "\n");
        if (name == "\n")
            skin->SkinName = entry;
        else if (isBlankName(name))
            skin->SkinName = QString::fromLatin1(texts::kUnknownSkin);
        else
            skin->SkinName = platform::FromCp1251(name);
        skin->SkinAuthor = readText(ini, "general", "SkinAuthor", {});
        skin->SkinVersion = readText(ini, "general", "SkinVersion", QStringLiteral("1"));
        const QString itemText = skin->SkinName;
        form.cbSkinSelect->addItem(itemText, QVariant::fromValue(SkinHandle(std::move(skin))));
    }
}

void cbSkinSelectSelect(TfrmMain& form) {
    if (!ApplySkin(form, SkinParamAt(form, form.cbSkinSelect->currentIndex())))
        form.cbSkinSelect->setCurrentIndex(0);
}

bool ApplySkin(TfrmMain& form, const TSkinParam* skin) {
    if (!skin) {
        ResetDefaultLook(form);
        return true;
    }
    try {
        const QString folder =
            SkinsFolder() + QLatin1Char('/') + skin->SkinFolder + QLatin1Char('/');
        const QString iniPath = folder + QStringLiteral("scskin.ini");
        // "Skin file not exists!": a skin removed since the start; nothing is shown.
        if (!QFileInfo(folder).isDir() || !QFileInfo(iniPath).isFile())
            return false;
        const platform::IniFile ini = openIni(iniPath);
        bool ok = true;
        try {
            applyPicture(form, form.imgBgStatus, folder, ini, "bgControl", ReleaseBgStatus);
            applyPicture(form, form.imgBgType, folder, ini, "bgType", ReleaseBgType);
            form.colours.applyLook(readLook(ini), true);
        } catch (...) {
            ok = false;
        }
        form.stAbout->setText(QString::fromUtf8(texts::kSkinAuthor) + skin->SkinAuthor +
                              QLatin1Char('\n') + QString::fromUtf8(texts::kSkinVersion) +
                              skin->SkinVersion);
        repaintLook(form);
        return ok;
    } catch (...) {
        return false;
    }
}

void ResetDefaultLook(TfrmMain& form) {
    ReleaseBgStatus(form);
    ReleaseBgType(form);
    form.colours.applyLook(kBuiltInLook, false);
    repaintLook(form);
    form.stAbout->setText(QString::fromUtf8(texts::kBuiltInLook));
}

void ReleaseBgStatus(TfrmMain& form) {
    form.imgBgStatus->hide();
    form.imgBgStatus->clear();
}

void ReleaseBgType(TfrmMain& form) {
    form.imgBgType->hide();
    form.imgBgType->clear();
}

void ReleaseSkinEntries(TfrmMain& form) {
    while (form.cbSkinSelect->count() > 0)
        form.cbSkinSelect->removeItem(form.cbSkinSelect->count() - 1);
}

} // namespace murmelo::desk
