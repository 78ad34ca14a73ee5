// What the look tests share: files written and read back, and a window in a profile and a
// skins folder of its own (the window reads chat.ini and lists skins when it is made,
// and writes chat.ini when it goes). The application and Windows-1251 bytes come from the
// shared test support.
#pragma once

#include "Colors.h"
#include "DeskLook.h"
#include "MainUnit.h"
#include "TestSupport.h"
#include "Text.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace murmelo::desk::testing {

using murmelo::testing::Cp1251;
using murmelo::testing::EnsureApp;

inline std::string Utf8(const QString& text) {
    return text.toStdString();
}

// A Windows-1251 file's text, readable in a failure message (CR and LF made visible).
inline std::string Shown(QByteArrayView cp1251) {
    QString text = platform::FromCp1251(
        std::string_view(cp1251.data(), static_cast<std::size_t>(cp1251.size())));
    text.replace(QLatin1Char('\r'), QStringLiteral("<CR>"))
        .replace(QLatin1Char('\n'), QStringLiteral("<LF>\n"));
    return text.toStdString();
}

inline void WriteFile(const QString& path, QByteArrayView bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << Utf8(path);
    file.write(bytes.data(), bytes.size());
}

inline QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class LookTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApp();
        ASSERT_TRUE(profile.isValid());
        ASSERT_TRUE(skins.isValid());
        qputenv("USERPROFILE", QFile::encodeName(profile.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(profile.path()));
        SetSkinsFolder(skins.path());
    }
    void TearDown() override {
        window.reset();
        SetSkinsFolder({});
    }

    // A skin folder; the ini text is given in UTF-8 and stored as Windows-1251.
    void MakeSkin(const QString& folder, const char* iniUtf8) {
        WriteFile(skins.filePath(folder + QStringLiteral("/scskin.ini")), Cp1251(iniUtf8));
    }
    QString SkinFile(const QString& relative) const { return skins.filePath(relative); }

    TfrmMain& Open() {
        window = std::make_unique<TfrmMain>();
        return *window;
    }
    void Close() { window.reset(); }

    // An entry of cbSkinSelect, chosen as a user would: a click into the opened list.
    void Choose(int index) {
        QComboBox* box = window->cbSkinSelect;
        ASSERT_LT(index, box->count());
        box->showPopup();
        QAbstractItemView* view = box->view();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
        const QModelIndex item = view->model()->index(index, box->modelColumn());
        view->scrollTo(item);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(item).center());
        QTRY_VERIFY(!view->window()->isVisible());
        ASSERT_TRUE(box->currentIndex() == index || box->currentIndex() == 0);
    }
    void Choose(const char* textUtf8) {
        const int index = window->cbSkinSelect->findText(QString::fromUtf8(textUtf8));
        ASSERT_GE(index, 0) << textUtf8;
        Choose(index);
    }
    QStringList Entries() const {
        QStringList out;
        for (int i = 0; i < window->cbSkinSelect->count(); ++i)
            out << window->cbSkinSelect->itemText(i);
        return out;
    }

    QString SettingsFile() const { return SettingsPath(); }

    QTemporaryDir profile;
    QTemporaryDir skins;
    std::unique_ptr<TfrmMain> window;
};

} // namespace murmelo::desk::testing
