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

void applyColours(TfrmMain& form, const platform::IniFile& ini) {
    form.SetColor(form.lbChat, readColour(ini, "wndChatColor", clWindow));
    form.SetFontColor(form.lbChat, readColour(ini, "wndChatTextColor", clBlack));
    form.SetColor(form.lbUserList, readColour(ini, "wndUsersColor", clWindow));
    form.SetFontColor(form.lbUserList, readColour(ini, "wndUsersTextColor", clWindowText));
    form.SetColor(form.edChat, readColour(ini, "wndTypeColor", clWindow));
    form.SetFontColor(form.edChat, readColour(ini, "wndTypeTextColor", clWindowText));
    const std::int32_t mainText = readColour(ini, "wndMainTextColor", clMaroon);
    for (QWidget* w : {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Label1),
                       static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.Label3),
                       static_cast<QWidget*>(form.Label4), static_cast<QWidget*>(form.Label5),
                       static_cast<QWidget*>(form.cbPrivate), static_cast<QWidget*>(form.stAbout)})
        form.SetFontColor(w, mainText);
    form.SetColor(form.pnStatus, readColour(ini, "wndStatusBgColor", clMoneyGreen));
    form.SetColor(form.pnType, readColour(ini, "wndTypeBgColor", clSkyBlue));
    form.ServerUser.Color = readColour(ini, "OmicronColor", clGray);
    form.PrivRecvHL = readColour(ini, "PrivRecvHL", 0x7DF57D);
    form.PrivSendHL = readColour(ini, "PrivSendHL", 0x7D7DFF);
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
            applyColours(form, ini);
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
    form.SetColor(form.lbChat, clWindow);
    form.SetFontColor(form.lbChat, clBlack);
    form.SetColor(form.lbUserList, clWindow);
    form.SetFontColor(form.lbUserList, clWindowText);
    form.SetColor(form.edChat, clWindow);
    form.SetFontColor(form.edChat, clWindowText);
    for (QWidget* w : {static_cast<QWidget*>(&form), static_cast<QWidget*>(form.Label1),
                       static_cast<QWidget*>(form.Label2), static_cast<QWidget*>(form.Label3),
                       static_cast<QWidget*>(form.Label4), static_cast<QWidget*>(form.Label5),
                       static_cast<QWidget*>(form.cbPrivate)})
        form.SetFontColor(w, clMaroon);
    form.SetColor(form.pnStatus, clMoneyGreen);
    form.SetColor(form.pnType, clSkyBlue);
    form.ServerUser.Color = clGray;
    form.PrivRecvHL = 0x7DF57D;
    form.PrivSendHL = 0x7D7DFF;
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
