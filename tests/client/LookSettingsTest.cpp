/*
 * Checks how the desk keeps its settings in chat.ini, by opening a window on a profile, changing
 * or reading its controls, and closing it again. Closing is what writes the file, so a test looks
 * at the file only after Close, and a second Open shows what was loaded from it. Text in the file
 * is Windows-1251, hence the conversions around what is written and expected. Colours are numbers
 * with red in the lowest byte, so 0xFF0000 is blue.
 */
#include "LookSupport.h"

#include <QColorDialog>
#include <QTimer>

namespace murmelo::desk::testing {
namespace {

using SettingsTest = LookTest;

// Spelled out apart from SettingsPath, so that the first test can compare the two and the others
// look in a place that doesn't depend on the code under test.
QString IniPath(const QTemporaryDir& profile) {
    return profile.filePath(QStringLiteral("Application Data/Murmelo/chat.ini"));
}

// USERPROFILE decides where the file is, and HOME is used only when it is unset. The checks don't
// end the test, so the variable is always put back for the tests that follow.
TEST_F(SettingsTest, PathIsBelowTheProfileOrHome) {
    EXPECT_EQ(SettingsPath(), IniPath(profile));
    const QByteArray saved = qgetenv("USERPROFILE");
    qunsetenv("USERPROFILE");
    EXPECT_EQ(SettingsPath(), QDir(qEnvironmentVariable("HOME"))
                                  .filePath(QStringLiteral("Application Data/Murmelo/chat.ini")));
    qputenv("USERPROFILE", saved);
}

// A skin is available but none has been chosen, so the default one must stay selected. The profile
// folder must still be empty at the end, as opening the window may not write anything.
TEST_F(SettingsTest, FirstStartShowsTheDefaultsAndCreatesNothing) {
    MakeSkin("night", "[general]\nSkinName=Ночь\n");
    TfrmMain& w = Open();
    EXPECT_EQ(Utf8(w.edPort->text()), "3242");
    EXPECT_EQ(Utf8(w.edAddress->text()), "192.168.");
    EXPECT_EQ(w.cbSkinSelect->currentIndex(), 0);
    EXPECT_EQ(Utf8(w.stAbout->text()), "Скин по умолчанию");
    EXPECT_EQ(Utf8(w.edNick->text()), "");
    EXPECT_EQ(w.colours.FontColor(w.edNick), 0xFF0000);
    EXPECT_EQ(w.ClNickColor(), 0xFF0000);
    EXPECT_TRUE(QDir(profile.path()).isEmpty());
}

// What the window shows at exit is what the next start shows, including a colour chosen
// in the dialog; the file is Windows-1251 with CR LF, keys in their order. No profile has
// an "Application Data" folder here: the save makes every missing level.
TEST_F(SettingsTest, SaveThenLoadRoundTrip) {
    MakeSkin("night", "[general]\nSkinName=Ночь\nSkinAuthor=Сова\n");
    TfrmMain& w = Open();
    w.edPort->setText(QStringLiteral("4000"));
    w.edAddress->setText(QStringLiteral("10.0.0.7"));
    w.edNick->setText(QString::fromUtf8("Ёжик в тумане"));
    Choose("Ночь");
    // Queued before the click, because the click opens the dialog and doesn't return until it
    // closes. The timer then fires inside the dialog's own event loop, picks the colour and
    // accepts it.
    QTimer::singleShot(0, w.dlgClNick, [&w] {
        w.dlgClNick->setCurrentColor(QColor(0x12, 0x34, 0x56));
        w.dlgClNick->accept();
    });
    w.btnClNick->click();
    // Red 0x12, green 0x34 and blue 0x56 are stored with red lowest, giving 0x563412. In decimal
    // that is 5649426, the number expected in the file below.
    ASSERT_EQ(w.colours.FontColor(w.edNick), 0x563412);
    Close();

    EXPECT_EQ(Shown(ReadFile(IniPath(profile))),
              Shown(Cp1251("[Global]\r\nPort=4000\r\nIP=10.0.0.7\r\nSkin=Ночь\r\n"
                           "\r\n[NickSettings]\r\n"
                           "NickName=Ёжик в тумане\r\n"
                           "NickColor=5649426\r\n"
                           "\r\n[Notify]\r\nPrivate=1\r\nMention=1\r\nPublic=0\r\nSound=0\r\n"
                           "\r\n[History]\r\nEnabled=1\r\n"
                           "\r\n[Tray]\r\nEnabled=1\r\nHideOnClose=0\r\n")));

    TfrmMain& again = Open();
    EXPECT_EQ(Utf8(again.edPort->text()), "4000");
    EXPECT_EQ(Utf8(again.edAddress->text()), "10.0.0.7");
    EXPECT_EQ(Utf8(again.cbSkinSelect->currentText()), "Ночь");
    EXPECT_EQ(Utf8(again.stAbout->text()), " Автор: Сова\n Версия: 1");
    EXPECT_EQ(Utf8(again.edNick->text()), "Ёжик в тумане");
    EXPECT_EQ(again.colours.FontColor(again.edNick), 0x563412);
    EXPECT_EQ(again.ClNickColor(), 0x563412);
    // The colour dialog has to start from the loaded colour too, not only the nick box.
    EXPECT_EQ(QColorToTColor(again.dlgClNick->currentColor()), 0x563412);
}

TEST_F(SettingsTest, StoredValuesAsAUserOrAnEditorLeftThem) {
    MakeSkin("night", "[general]\nSkinName=Ночь\nSkinAuthor=Сова\n");
    // The rows show how forgiving loading is. Skin names match in any letter case, Cyrillic
    // included, and an unknown skin falls back to the default. Blanks around a value and quotes
    // enclosing it are dropped, but blanks inside stay, as in "12 34". The port isn't checked for
    // being a number. Colours may be decimal or hexadecimal with 0x or $, and a word such as "red"
    // gives the default blue.
    const struct {
        const char* name;
        const char* file;
        const char* port;
        const char* address;
        const char* skin;
        const char* nick;
        // Signed, because system colours are negative: -16777208 is 0xFF000008 in 32 bits and must
        // come back as clWindowText.
        std::int32_t colour;
    } cases[] = {
        {"other letter case", "[global]\nSKIN=нОЧЬ\n[nicksettings]\nnickname=Аня\n", "3242",
         "192.168.", "Ночь", "Аня", 0xFF0000},
        {"hexadecimal red", "[NickSettings]\nNickColor=0xFF\n", "3242", "192.168.", "Обычный", "",
         255},
        {"dollar hexadecimal", "[NickSettings]\nNickColor=$8000\n", "3242", "192.168.", "Обычный",
         "", 0x8000},
        {"negative", "[NickSettings]\nNickColor=-16777208\n", "3242", "192.168.", "Обычный", "",
         clWindowText},
        {"letters give blue", "[NickSettings]\nNickColor=red\n", "3242", "192.168.", "Обычный", "",
         0xFF0000},
        {"blanks around values",
         "[Global]\nPort =  12 34 \t\nIP= \"1.2.3.4\" \nSkin=  Ночь  \n[NickSettings]\n"
         "NickName=  Вася  \nNickColor= 42 \n",
         "12 34", "1.2.3.4", "Ночь", "Вася", 42},
        {"a skin that is gone", "[Global]\nSkin=Сумерки\nPort=abc\n", "abc", "192.168.", "Обычный",
         "", 0xFF0000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the file that closing the window of the row before has saved.
        WriteFile(IniPath(profile), Cp1251(c.file));
        TfrmMain& w = Open();
        EXPECT_EQ(Utf8(w.edPort->text()), c.port);
        EXPECT_EQ(Utf8(w.edAddress->text()), c.address);
        EXPECT_EQ(Utf8(w.cbSkinSelect->currentText()), c.skin);
        EXPECT_EQ(Utf8(w.stAbout->text()),
                  std::string(c.skin) == "Ночь" ? " Автор: Сова\n Версия: 1" : "Скин по умолчанию");
        EXPECT_EQ(Utf8(w.edNick->text()), c.nick);
        EXPECT_EQ(w.colours.FontColor(w.edNick), c.colour);
        EXPECT_EQ(w.ClNickColor(), c.colour);
        Close();
    }
}

// A nick typed with a blank at its end comes back without it.
TEST_F(SettingsTest, TrailingBlankOfANickIsGoneNextTime) {
    TfrmMain& w = Open();
    // There is a blank at both ends, and the one in front is lost as well.
    w.edNick->setText(QString::fromUtf8(" Петя "));
    Close();
    EXPECT_EQ(Utf8(Open().edNick->text()), "Петя");
}

// Values longer than their boxes load whole and show their beginning, as typed ones do.
TEST_F(SettingsTest, LongValuesShowTheirBeginning) {
    WriteFile(IniPath(profile), Cp1251("[Global]\nPort=1234567890\nIP=192.168.100.200.300.400\n"
                                       "[NickSettings]\nNickName=Очень длинный псевдоним Ёжика\n"));
    TfrmMain& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The casts give the three boxes one common type, which the list in the loop needs.
    for (QLineEdit* box : {static_cast<QLineEdit*>(w.edPort), static_cast<QLineEdit*>(w.edAddress),
                           static_cast<QLineEdit*>(w.edNick)}) {
        SCOPED_TRACE(Utf8(box->text()));
        // Makes sure that the text really is wider than its box; otherwise the beginning would be
        // visible anyway and the checks below would prove nothing.
        ASSERT_GT(box->fontMetrics().horizontalAdvance(box->text()), box->width());
        EXPECT_EQ(box->cursorPosition(), 0);
        // The cursor stands at position 0, so finding it within 5 pixels of the left edge means
        // that the box isn't scrolled and shows the start of its text.
        EXPECT_LT(box->inputMethodQuery(Qt::ImCursorRectangle).toRect().left(), 5);
    }
    EXPECT_EQ(Utf8(w.edNick->text()), "Очень длинный псевдоним Ёжика");
}

// A save changes known keys where they stand and leaves comments, unknown keys and unknown
// sections alone. Port goes from 1 to 2 in its place, the missing IP and Skin are added at the end
// of [Global], NickName at the end of [NickSettings], and whole sections that were missing follow
// at the end of the file.
TEST_F(SettingsTest, ForeignLinesSurviveASave) {
    WriteFile(IniPath(profile), Cp1251("; написано руками\r\n"
                                       "[Global]\r\nTheme=old\r\nPort=1\r\n"
                                       "[Окна]\r\nLeft=10\r\n"
                                       "[NickSettings]\r\nNickColor=7\r\nAvatar=cat.bmp\r\n"));
    TfrmMain& w = Open();
    w.edPort->setText(QStringLiteral("2"));
    Close();
    EXPECT_EQ(Shown(ReadFile(IniPath(profile))),
              Shown(Cp1251("; написано руками\r\n"
                           "[Global]\r\nTheme=old\r\nPort=2\r\n"
                           "IP=192.168.\r\nSkin=Обычный\r\n"
                           "[Окна]\r\nLeft=10\r\n"
                           "[NickSettings]\r\nNickColor=7\r\nAvatar=cat.bmp\r\n"
                           "NickName=\r\n"
                           "\r\n[Notify]\r\nPrivate=1\r\nMention=1\r\nPublic=0\r\nSound=0\r\n"
                           "\r\n[History]\r\nEnabled=1\r\n"
                           "\r\n[Tray]\r\nEnabled=1\r\nHideOnClose=0\r\n")));
}

// A settings folder that cannot be made: the window still goes, and nothing is written.
TEST_F(SettingsTest, SaveThatCannotBeDoneIsSilent) {
    // A plain file takes the name of the folder that the save would have to make, so making the
    // folder fails. Its unchanged content at the end shows that the save didn't write over it.
    WriteFile(profile.filePath(QStringLiteral("Application Data")), "a file in the way");
    Open().edNick->setText(QStringLiteral("Kim"));
    Close();
    EXPECT_EQ(ReadFile(profile.filePath(QStringLiteral("Application Data"))), "a file in the way");
}

} // namespace
} // namespace murmelo::desk::testing
