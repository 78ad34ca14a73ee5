/*
 * Exercises skin selection in a real main window: folders with a scskin.ini are written into the
 * skins folder, the window is opened, an entry of the skin box is chosen, and colours, texts and
 * pictures are read back from the widgets. Skins have to be on disk before Open, because the box
 * is filled then; a folder that changes later matters when its entry is applied. A look's twelve
 * colours travel as one aggregate, so a whole look is compared at once with the built-in one or
 * with the ini's values. Pictures are compared by their centre pixel, within a tolerance.
 */
#include "LookSupport.h"

#include "Jpeg.h"

#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include <vector>

namespace murmelo::desk::testing {
namespace {

// The values 1 to 12 are all different and run in the field order of BuiltInLook, so two keys that
// end up in each other's place show as a mismatch. A new key needs a value not yet used here.
const char* const kAllColours = R"([general]
SkinName=Все цвета
SkinAuthor=Тестер
SkinVersion=2.5
[colors]
wndChatColor=1
wndChatTextColor=2
wndUsersColor=3
wndUsersTextColor=4
wndTypeColor=5
wndTypeTextColor=6
wndMainTextColor=7
wndStatusBgColor=8
wndTypeBgColor=9
OmicronColor=10
PrivRecvHL=11
PrivSendHL=12
)";

// Encodes a 24 by 16 picture of one colour in memory. The buffer writes straight into `bytes`, so
// the array is complete once save returns. JPEG is lossy even at quality 95, which is why callers
// compare with Near and not for equality.
QByteArray Picture(QRgb colour, const char* format) {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 95);
    return bytes;
}

// Reads the pixmap the label holds, not what is painted: a 24 by 16 picture is sampled at (12, 8)
// whatever the label's size. A label without a picture gives 0, which Near takes for black, far
// from the test colours.
QRgb Centre(const QLabel* picture) {
    const QImage image = picture->pixmap().toImage();
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

// Each channel may differ by at most 7: against a red of 220, 213 still passes and 212 does not.
// Alpha is left out of the comparison.
bool Near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) < 8 && std::abs(qGreen(a) - qGreen(b)) < 8 &&
           std::abs(qBlue(a) - qBlue(b)) < 8;
}

// One look as plain colour numbers. It is filled by position in LookOf, kDefaults and the tests,
// so the order of the fields is part of its contract; a field added in the middle shifts every
// later value.
struct BuiltInLook {
    std::int32_t chat, chatText, users, usersText, type, typeText, mainText, status, typeBg, server,
        recv, send;
};

// Takes a snapshot of the current look. The server's colour comes from ServerUser and the two
// highlight colours from members of `colours`; the rest is asked per control. Label1 stands for
// the main text colour here, and the other controls that share it are checked in
// EveryColourKeyAndTheWayBack.
BuiltInLook LookOf(TfrmMain& w) {
    return {w.colours.Color(w.lbChat),     w.colours.FontColor(w.lbChat),
            w.colours.Color(w.lbUserList), w.colours.FontColor(w.lbUserList),
            w.colours.Color(w.edChat),     w.colours.FontColor(w.edChat),
            w.colours.FontColor(w.Label1), w.colours.Color(w.pnStatus),
            w.colours.Color(w.pnType),     w.ServerUser.Color,
            w.colours.PrivRecvHL,          w.colours.PrivSendHL};
}

// Uses EXPECT throughout, so one run reports every field that differs. The reported line lies in
// this helper; the field name in the message tells which colour it was.
void ExpectLook(const BuiltInLook& got, const BuiltInLook& want) {
    EXPECT_EQ(got.chat, want.chat);
    EXPECT_EQ(got.chatText, want.chatText);
    EXPECT_EQ(got.users, want.users);
    EXPECT_EQ(got.usersText, want.usersText);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.typeText, want.typeText);
    EXPECT_EQ(got.mainText, want.mainText);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.typeBg, want.typeBg);
    EXPECT_EQ(got.server, want.server);
    EXPECT_EQ(got.recv, want.recv);
    EXPECT_EQ(got.send, want.send);
}

const BuiltInLook kDefaults{clWindow, clBlack,      clWindow,  clWindowText, clWindow, clWindowText,
                            clMaroon, clMoneyGreen, clSkyBlue, clGray,       0x7DF57D, 0x7D7DFF};

// Builds the exact text of stAbout, including the space before each label: author "x" and version
// "3" give " Автор: x", a line break, then " Версия: 3".
QString About(const char* author, const char* version) {
    return QString::fromUtf8(" Автор: ") + QString::fromUtf8(author) + QLatin1Char('\n') +
           QString::fromUtf8(" Версия: ") + QString::fromUtf8(version);
}

using SkinsTest = LookTest;

// The folders a user might have: what is listed, under which text, in which order.
TEST_F(SkinsTest, ListingOfTheSkinsFolder) {
    // The letters at the front of the folder names fix the order expected below, which follows the
    // folders and not the displayed names.
    MakeSkin("a-full", "[general]\nSkinName=Полный\nSkinAuthor=Автор А\nSkinVersion=3\n");
    // Without a SkinName key the entry falls back to the folder's name, whereas a key that is
    // present but blank, as in c-blank-name and f-empty-name, gives "unknown".
    MakeSkin("b-no-general", "[colors]\nwndChatColor=255\n");
    MakeSkin("c-blank-name", "[general]\nSkinName=  \t \nSkinAuthor=x\n");
    MakeSkin("d-twin", "[general]\nSkinName=Близнец\n");
    MakeSkin("e-twin", "[general]\nSkinName=Близнец\n");
    MakeSkin("f-empty-name", "[general]\nSkinName=\n");
    // The quotes are what keeps the two spaces on either side of the name; they are not part of
    // the entry's text.
    MakeSkin("g-spaces kept", "[general]\nSkinName=\"  С пробелами  \"\n");
    // The last three cases yield no entry: a folder without an ini, a plain file among the
    // folders, and a folder whose scskin.ini is itself a directory, made by writing a file below
    // it.
    ASSERT_TRUE(QDir(skins.path()).mkpath(QStringLiteral("h-no-ini/images")));
    WriteFile(SkinFile(QStringLiteral("i-plain-file")), "not a folder");
    WriteFile(SkinFile(QStringLiteral("j-ini-is-folder/scskin.ini/x")), "");

    TfrmMain& w = Open();
    // Index 0 is the built-in look, so folders a to g take the indexes 1 to 7, and the lookups
    // below count on that.
    EXPECT_EQ(Entries(),
              (QStringList{QString::fromUtf8("Обычный"), QString::fromUtf8("Полный"),
                           QStringLiteral("b-no-general"), QStringLiteral("unknown"),
                           QString::fromUtf8("Близнец"), QString::fromUtf8("Близнец"),
                           QStringLiteral("unknown"), QString::fromUtf8("  С пробелами  ")}));
    // The built-in entry carries no record, so code that asks for one has to expect null at index
    // 0.
    EXPECT_EQ(w.SkinParamAt(0), nullptr);
    const TSkinParam* full = w.SkinParamAt(1);
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(Utf8(full->SkinAuthor), "Автор А");
    EXPECT_EQ(Utf8(full->SkinVersion), "3");
    EXPECT_EQ(Utf8(full->SkinFolder), "a-full");
    const TSkinParam* bare = w.SkinParamAt(2);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(Utf8(bare->SkinAuthor), "");
    EXPECT_EQ(Utf8(bare->SkinVersion), "1");
    EXPECT_EQ(Utf8(w.SkinParamAt(5)->SkinFolder), "e-twin");

    // A skin without [general] shows an empty author and version 1.
    Choose(2);
    EXPECT_EQ(w.stAbout->text(), About("", "1"));
    EXPECT_EQ(w.colours.Color(w.lbChat), 255);
    // Of two skins with one name, each is its own entry.
    Choose(5);
    // Chosen by index, because both entries show the same text and a lookup by name could not tell
    // them apart.
    EXPECT_EQ(w.cbSkinSelect->currentIndex(), 5);
}

TEST_F(SkinsTest, NoSkinsFolderLeavesTheBuiltInEntryAlone) {
    SetSkinsFolder(skins.filePath(QStringLiteral("missing")));
    Open();
    EXPECT_EQ(Entries(), QStringList{QString::fromUtf8("Обычный")});
    EXPECT_EQ(Utf8(window->stAbout->text()), "Скин по умолчанию");
}

// Every key lands where it belongs, and the built-in look comes back whole.
TEST_F(SkinsTest, EveryColourKeyAndTheWayBack) {
    MakeSkin("all", kAllColours);
    TfrmMain& w = Open();
    // The baseline is checked before anything is chosen, so the return to it further down is known
    // to undo the skin's values.
    ExpectLook(LookOf(w), kDefaults);

    Choose("Все цвета");
    ExpectLook(LookOf(w), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // These eight take wndMainTextColor along with Label1. The casts give the braced list a single
    // element type, without which the loop would not compile.
    for (QWidget* c : {static_cast<QWidget*>(&w), static_cast<QWidget*>(w.Label2),
                       static_cast<QWidget*>(w.Label3), static_cast<QWidget*>(w.Label4),
                       static_cast<QWidget*>(w.Label5), static_cast<QWidget*>(w.cbPrivate),
                       static_cast<QWidget*>(w.stAbout), static_cast<QWidget*>(w.cbSkinSelect)})
        EXPECT_EQ(w.colours.FontColor(c), 7);
    EXPECT_EQ(w.colours.Color(w.edNick), 8); // follows pnStatus
    EXPECT_EQ(w.stAbout->text(), About("Тестер", "2.5"));

    Choose(0);
    ExpectLook(LookOf(w), kDefaults);
    EXPECT_EQ(w.colours.FontColor(&w), clMaroon);
    EXPECT_EQ(Utf8(w.stAbout->text()), "Скин по умолчанию");
    // stAbout keeps the colour the skin gave it.
    EXPECT_EQ(w.colours.FontColor(w.stAbout), 7);
    EXPECT_FALSE(w.imgBgStatus->isVisibleTo(&w));
    EXPECT_FALSE(w.imgBgType->isVisibleTo(&w));
}

TEST_F(SkinsTest, ColourValuesInEveryNotation) {
    // Each line is a different way to write a number, and the result is either the parsed value or
    // the key's built-in default. Negative decimals are accepted: -16777211 is the 32-bit pattern
    // 0xFF000005.
    MakeSkin("notations", R"([colors]
wndChatColor=0x00FF8040
wndChatTextColor=$123456
wndUsersColor=-16777211
wndUsersTextColor=0X10
wndTypeColor=blue
wndTypeTextColor=0x
wndMainTextColor=  4242
wndStatusBgColor=12.5
wndTypeBgColor=99999999999
OmicronColor=$FF000008
PrivRecvHL=
)");
    TfrmMain& w = Open();
    Choose(1);
    EXPECT_EQ(w.colours.Color(w.lbChat), 0xFF8040);
    EXPECT_EQ(w.colours.FontColor(w.lbChat), 0x123456);
    EXPECT_EQ(w.colours.Color(w.lbUserList), clWindow);
    // The prefix is recognised in upper case too, so 0X10 is 16.
    EXPECT_EQ(w.colours.FontColor(w.lbUserList), 0x10);
    EXPECT_EQ(w.colours.Color(w.edChat), clWindow);         // letters: its default
    EXPECT_EQ(w.colours.FontColor(w.edChat), clWindowText); // a bare prefix: its default
    EXPECT_EQ(w.colours.FontColor(w.Label1), 4242);
    // A fraction is not cut to 12; the whole value is refused and the default stands.
    EXPECT_EQ(w.colours.Color(w.pnStatus), clMoneyGreen);
    EXPECT_EQ(w.colours.Color(w.pnType), clSkyBlue); // beyond 32 bits
    // $FF000008 does not fit a positive 32-bit number and wraps to -16777208, which is
    // clWindowText. The default here would be clGray, so the match proves that the value was read.
    EXPECT_EQ(w.ServerUser.Color, clWindowText);
    // A key with an empty value and a key that is absent, PrivSendHL below, both end at the
    // default.
    EXPECT_EQ(w.colours.PrivRecvHL, 0x7DF57D);
    EXPECT_EQ(w.colours.PrivSendHL, 0x7D7DFF);
}

// The pictures: shown stretched behind their panels, hidden when missing, and left as
// they were when the file cannot be read.
TEST_F(SkinsTest, BackgroundPictures) {
    const QRgb red = qRgb(220, 30, 30), green = qRgb(30, 200, 40), blue = qRgb(20, 40, 210);
    WriteFile(SkinFile("pics/side.JPG"), Picture(red, "JPG"));
    // The ini text below holds a single backslash, so the test also covers a path written with the
    // Windows separator, and side.JPG covers an extension in upper case.
    WriteFile(SkinFile("pics/sub/bottom.bmp"), Picture(green, "BMP"));
    MakeSkin("pics",
             "[general]\nSkinName=pics\n[images]\nbgControl=side.JPG\nbgType=sub\\bottom.bmp\n");
    WriteFile(SkinFile("ico/side.ico"), Picture(blue, "ICO"));
    MakeSkin("ico", "[general]\nSkinName=ico\n[images]\nbgControl=side.ico\nbgType=gone.jpg\n");
    const QByteArray cut = Picture(blue, "JPG");
    WriteFile(SkinFile("broken/side.jpg"), cut.left(cut.size() / 2));
    WriteFile(SkinFile("broken/bottom.emf"), "\x01\x00\x00\x00 a metafile");
    // This PNG decodes well, so when other-ext names it through a relative path, only the
    // extension can be the ground for refusing it.
    WriteFile(SkinFile("broken/side.png"), Picture(blue, "PNG"));
    MakeSkin("broken",
             "[general]\nSkinName=broken\n[images]\nbgControl=side.jpg\nbgType=bottom.emf\n");
    MakeSkin("other-ext",
             "[general]\nSkinName=other-ext\n[images]\nbgControl=../broken/side.png\nbgType=\n");
    MakeSkin("none", "[colors]\nwndChatColor=1\nwndTypeBgColor=2\n");

    TfrmMain& w = Open();
    EXPECT_FALSE(w.imgBgStatus->isVisibleTo(&w));
    Choose("pics");
    ASSERT_TRUE(w.imgBgStatus->isVisibleTo(&w));
    ASSERT_TRUE(w.imgBgType->isVisibleTo(&w));
    EXPECT_TRUE(Near(Centre(w.imgBgStatus), red));
    EXPECT_TRUE(Near(Centre(w.imgBgType), green));
    EXPECT_EQ(w.imgBgStatus->geometry(), QRect(1, 1, 136, 448));
    EXPECT_TRUE(w.imgBgStatus->hasScaledContents());
    // Behind every other control of its panel.
    EXPECT_EQ(w.pnStatus->children().indexOf(w.imgBgStatus), 0);

    // Unreadable: a JPEG cut short, a metafile, an extension outside the list.
    Choose("broken");
    EXPECT_TRUE(w.imgBgStatus->isVisibleTo(&w));
    // The cut file was made from a blue picture; red here is what "pics" left behind, so the order
    // of the choices matters.
    EXPECT_TRUE(Near(Centre(w.imgBgStatus), red));
    EXPECT_TRUE(Near(Centre(w.imgBgType), green));
    Choose("other-ext"); // bgType empty: that one goes
    EXPECT_TRUE(Near(Centre(w.imgBgStatus), red));
    EXPECT_FALSE(w.imgBgType->isVisibleTo(&w));
    EXPECT_TRUE(w.imgBgType->pixmap().isNull());

    Choose("ico");
    EXPECT_TRUE(Near(Centre(w.imgBgStatus), blue));
    EXPECT_FALSE(w.imgBgType->isVisibleTo(&w));

    // A skin without pictures after one with: both go, and their memory with them.
    Choose("pics");
    Choose("none");
    EXPECT_FALSE(w.imgBgStatus->isVisibleTo(&w));
    EXPECT_FALSE(w.imgBgType->isVisibleTo(&w));
    EXPECT_TRUE(w.imgBgStatus->pixmap().isNull());
    EXPECT_TRUE(w.imgBgType->pixmap().isNull());
    // Starts from the defaults because keys the skin does not name must come out as built-in
    // values.
    BuiltInLook colorsOnly = kDefaults;
    colorsOnly.chat = 1;
    colorsOnly.typeBg = 2;
    ExpectLook(LookOf(w), colorsOnly);
}

// A skin that went away after the start: nothing changes but the selection.
TEST_F(SkinsTest, SkinRemovedBeforeItIsApplied) {
    MakeSkin("kept", kAllColours);
    WriteFile(SkinFile("kept/side.jpg"), Picture(qRgb(200, 0, 0), "JPG"));
    // ReadFile runs before WriteFile is entered, so the old text is already in memory when the
    // file is replaced. The new section goes at the end, leaving the name and the colours as they
    // were.
    WriteFile(SkinFile("kept/scskin.ini"),
              ReadFile(SkinFile("kept/scskin.ini")) + "[images]\nbgControl=side.jpg\n");
    MakeSkin("folder-goes", "[general]\nSkinName=folder-goes\n[colors]\nwndChatColor=99\n");
    MakeSkin("ini-goes", "[general]\nSkinName=ini-goes\n[colors]\nwndChatColor=98\n");
    TfrmMain& w = Open();
    Choose("Все цвета");
    // The snapshot is that of a skin unlike the defaults, so a failed choice that fell back to the
    // built-in look would be noticed.
    const BuiltInLook before = LookOf(w);
    const QString about = w.stAbout->text();
    ASSERT_TRUE(w.imgBgStatus->isVisibleTo(&w));

    ASSERT_TRUE(QDir(SkinFile("folder-goes")).removeRecursively());
    ASSERT_TRUE(QFile::remove(SkinFile("ini-goes/scskin.ini")));
    for (const char* name : {"folder-goes", "ini-goes"}) {
        SCOPED_TRACE(name);
        const int index = w.cbSkinSelect->findText(QString::fromUtf8(name));
        // ApplySkin is first called directly for its result, then the same entry is chosen through
        // the box. The record outlives its folder, so the failure comes from reading the files.
        EXPECT_FALSE(w.ApplySkin(w.SkinParamAt(index)));
        Choose(name);
        // The box shows the built-in entry although the look of "kept" stays on the window.
        EXPECT_EQ(w.cbSkinSelect->currentIndex(), 0);
        ExpectLook(LookOf(w), before);
        EXPECT_EQ(w.stAbout->text(), about);
        EXPECT_TRUE(w.imgBgStatus->isVisibleTo(&w));
    }
}

TEST_F(SkinsTest, ReleasingTheEntriesEmptiesTheBox) {
    MakeSkin("one", "[general]\nSkinName=one\n");
    MakeSkin("two", "[general]\nSkinName=two\n");
    TfrmMain& w = Open();
    ASSERT_EQ(w.cbSkinSelect->count(), 3);
    // The records are shared with the box's model only; nothing else keeps them.
    std::weak_ptr<const TSkinParam> record =
        w.cbSkinSelect->itemData(2).value<std::shared_ptr<const TSkinParam>>();
    // Without this check an item holding another type would give an empty pointer, and the final
    // expectation would pass for nothing.
    ASSERT_FALSE(record.expired());
    w.ReleaseSkinEntries();
    EXPECT_EQ(w.cbSkinSelect->count(), 0);
    EXPECT_TRUE(record.expired());
}

// The skin box: a typed letter opens the list and picks nothing; the list's items are 13
// pixels high; the box is flat, in the right panel's colour, square to its corners.
TEST_F(SkinsTest, SkinBoxOpensOnTypingAndIsDrawnFlat) {
    MakeSkin("alpha", "[general]\nSkinName=Alpha\n");
    // 3355443 is 0x333333, the grey of the second expectFlat call.
    MakeSkin("beta", "[general]\nSkinName=Beta\n[colors]\nwndStatusBgColor=3355443\n");
    TfrmMain& w = Open();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QComboBox* box = w.cbSkinSelect;
    ASSERT_EQ(box->count(), 3);

    // Takes the middle pixel of the top row as the frame colour and demands it in all four
    // corners; a rounded box would show something else there.
    const auto expectFlat = [&](const QColor& panel) {
        const QImage image = box->grab().toImage();
        const QRgb frame = image.pixel(image.width() / 2, 0);
        EXPECT_NE(frame, panel.rgb());
        for (const QPoint corner :
             {QPoint(0, 0), QPoint(image.width() - 1, 0), QPoint(0, image.height() - 1),
              QPoint(image.width() - 1, image.height() - 1)})
            EXPECT_EQ(image.pixel(corner), frame) << corner.x() << "," << corner.y();
        // Between the text and the arrow, top to bottom: the panel's colour, no gradient.
        const int x = image.width() - 24;
        // Differing pixels are counted, so a gradient gives one failure with a number and not one
        // per row.
        int other = 0;
        for (int y = 1; y < image.height() - 1; ++y)
            other += image.pixel(x, y) != panel.rgb();
        EXPECT_EQ(other, 0);
    };
    expectFlat(QColor(0xC0, 0xDC, 0xC0));

    box->setFocus();
    // B is the first letter of "Beta", so the usual search by typing would have moved the
    // selection to index 2.
    QTest::keyClick(box, Qt::Key_B);
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    EXPECT_TRUE(view->window()->isVisible());
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(Utf8(w.stAbout->text()), "Скин по умолчанию");
    for (int i = 0; i < box->count(); ++i)
        EXPECT_EQ(view->visualRect(view->model()->index(i, box->modelColumn())).height(), 13) << i;
    box->hidePopup();
    // The popup has to be gone before the next choice and the second grab.
    QTRY_VERIFY(!view->window()->isVisible());

    Choose("Beta");
    w.setFocus();
    QCoreApplication::processEvents();
    expectFlat(QColor(0x33, 0x33, 0x33));
}

// The sample skins that come with the program apply whole: both pictures decode.
TEST_F(SkinsTest, SampleSkinsApply) {
    // The macro comes from the build and has to expand to a string literal, as QStringLiteral
    // takes nothing else.
    SetSkinsFolder(QStringLiteral(MURMELO_SAMPLE_SKINS));
    TfrmMain& w = Open();
    // The built-in entry and two samples. A third sample means changing this count and the loop's
    // bound.
    ASSERT_EQ(w.cbSkinSelect->count(), 3);
    for (int i = 1; i < 3; ++i) {
        SCOPED_TRACE(Utf8(w.cbSkinSelect->itemText(i)));
        Choose(i);
        EXPECT_EQ(w.cbSkinSelect->currentIndex(), i);
        EXPECT_TRUE(w.imgBgStatus->isVisibleTo(&w));
        EXPECT_TRUE(w.imgBgType->isVisibleTo(&w));
        // The same size as the label's geometry in BackgroundPictures, so this picture is shown
        // without being stretched.
        EXPECT_EQ(w.imgBgStatus->pixmap().size(), QSize(136, 448));
        EXPECT_EQ(w.imgBgType->pixmap().size(), QSize(686, 48));
        EXPECT_NE(w.colours.Color(w.lbChat), clWindow);
    }
}

} // namespace
} // namespace murmelo::desk::testing
