// Qt's own texts that a user of either program meets, after the programs' start-up step.
#include "QtTranslation.h"
#include "TestSupport.h"

#include <QApplication>
#include <QColorDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>

#include <memory>

#include <gtest/gtest.h>

namespace murmelo::platform {
namespace {

// Gives the window title and the text of every label below the dialog, nested ones included, as
// findChildren searches recursively. Mnemonic ampersands stay in, so the expected strings carry
// them too.
QStringList Texts(const QWidget& dialog) {
    QStringList texts{dialog.windowTitle()};
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        texts << label->text();
    return texts;
}

TEST(QtTranslationTest, DialogsAndTheEditMenuAreRussianOnAnEnglishSystem) {
    QApplication& app = murmelo::testing::EnsureApp();
    // English is the default locale before the install, so Russian texts cannot come from the
    // machine's own settings.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ASSERT_TRUE(InstallQtRussian(app));

    QColorDialog colour;
    // A native dialog would leave no Qt labels to read.
    colour.setOption(QColorDialog::DontUseNativeDialog);
    QFileDialog save;
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    QLineEdit edit;
    // The caller owns this menu. Declared after edit, it is destroyed before it.
    const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList menuTexts;
    // A shortcut follows the text after a tab: "&Копировать\tCtrl+C" is kept as "&Копировать".
    for (const QAction* action : menu->actions())
        menuTexts << action->text().section(QLatin1Char('\t'), 0, 0);

    const struct {
        const char* where;
        QStringList texts;
        const char* text;
    } cases[] = {
        {"colour dialog", Texts(colour), "Выбор цвета"},
        {"colour dialog", Texts(colour), "&Основные цвета"},
        {"save dialog", Texts(save), "Сохранить как"},
        {"save dialog", Texts(save), "&Имя файла:"},
        {"edit menu", menuTexts, "&Отменить действие"},
        {"edit menu", menuTexts, "&Копировать"},
        {"edit menu", menuTexts, "В&ставить"},
    };
    // The list's contains compares whole strings, so a label that merely includes the expected
    // words fails.
    for (const auto& c : cases)
        EXPECT_TRUE(c.texts.contains(QString::fromUtf8(c.text)))
            << c.where << " lacks " << c.text << ": "
            << c.texts.join(QStringLiteral(" | ")).toStdString();
}

} // namespace
} // namespace murmelo::platform
