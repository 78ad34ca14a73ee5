// What the desk does with the text of a line the hub sent, beyond the conversation: the
// history, the notification and the transcript's drawing.
// - History: after a file that may end in the middle of a line, each entry is one whole
//   line, time, server, nick and text, every character of them kept but the control ones,
//   which are shown by a sign that is none (a CR LF pair by one sign); no control byte and
//   no malformed UTF-8 reaches the file.
// - Notification: the title is the nick without its control characters, at most 64 of
//   them; the body is at most the first 120 characters of the text, line ends as LF, markup
//   characters as entities for a service that reads markup. A mention is the own nick as a
//   word without regard to case: the nick alone, or between blanks and punctuation, is one;
//   a nick that begins (ends) with a letter and is found only after (before) a letter is
//   none. The rule for whether a line notifies follows the switches.
// - Drawing: the rows of a line hold its text exactly once, in order; a row ends only once
//   it reaches the limit (the text's end aside); a line too long for the estimate keeps
//   every row within the list, each but its last character, and is measured as tall as its
//   rows; a shorter one is measured by the rule of its text width. Painting hands the
//   painter the nick and every row within the item, in that order, where the layout puts
//   them, a tab as a blank; and it paints into an image.
#include "ControlColours.h"
#include "Conversation.h"
#include "Cp1251.h"
#include "Drawing.h"
#include "FuzzSupport.h"
#include "History.h"
#include "Notifier.h"
#include "Text.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using murmelo::fuzz::require;
using namespace murmelo::desk;
namespace platform = murmelo::platform;
namespace protocol = murmelo::protocol;

namespace {

bool isControl(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// Letters beyond doubt: Latin, and Russian with Ё (the code page has a few more).
bool isLetter(char byte) {
    const auto b = static_cast<unsigned char>(byte);
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == 0xA8 || b == 0xB8;
}

// ---- history

struct Scratch {
    QString folder;
    // Never destroyed: Qt's font caches would be left behind half freed at the exit.
    QApplication* app = nullptr;
};

Scratch& scratch() {
    static Scratch s = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "fuzz_desk_text";
        static char* argv[] = {name, nullptr};
        Scratch made;
        made.app = new QApplication(argc, argv);
        made.folder = QString::fromStdString(murmelo::fuzz::MakeScratchFolder("fuzz_desk_text")) +
                      QStringLiteral("/history");
        return made;
    }();
    return s;
}

// Whether `shown` is `text` made visible: one character for each, a CR LF pair counting as
// one; the others kept unless they are control characters, which become a sign that is
// neither a control character nor a line end.
bool shownAs(const QString& text, QStringView shown) {
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++at) {
        if (at >= shown.size())
            return false;
        const char16_t c = text[i].unicode();
        const char16_t s = shown[at].unicode();
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (isControl(c) ? isControl(s) : s != c)
            return false;
    }
    return at == shown.size();
}

bool validUtf8(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

void checkHistory(FuzzedDataProvider& in, const QString& server, const QString& nick,
                  const QString& text) {
    const QString& folder = scratch().folder;
    QDir(folder).removeRecursively();
    require(QDir().mkpath(folder), "cannot make the history folder");
    const QDateTime now(QDate(2024, 5, 17), QTime(9, 8, 7));
    History history(folder, [now] { return now; });
    const std::string before = in.ConsumeRandomLengthString(64);
    {
        QFile file(history.todaysFile());
        require(file.open(QIODevice::WriteOnly) &&
                    file.write(before.data(), static_cast<qint64>(before.size())) ==
                        static_cast<qint64>(before.size()),
                "cannot write the history file");
    }
    const bool isPrivate = in.ConsumeBool();
    const int entries = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < entries; ++i)
        history.append(server, nick, isPrivate, text);
    require(!history.stopped(), "the history stopped");

    QFile file(history.todaysFile());
    require(file.open(QIODevice::ReadOnly), "cannot read the history file");
    const QByteArray all = file.readAll();
    QByteArray lead(before.data(), static_cast<qsizetype>(before.size()));
    if (!lead.isEmpty() && !lead.endsWith('\n'))
        lead += '\n';
    require(all.startsWith(lead), "the history file lost what it held");
    const QByteArray written = all.mid(lead.size());
    require(written.count('\n') == entries && written.endsWith('\n'),
            "not one whole line per entry");
    for (const char b : written) {
        const auto u = static_cast<unsigned char>(b);
        require(u == '\n' || (u >= 0x20 && u != 0x7F), "a control byte in the history");
    }
    require(validUtf8(written), "the history is no UTF-8");
    const QString head = QStringLiteral("09:08:07 ");
    const QString mark = isPrivate ? QString::fromUtf8("[приват] ") : QString();
    for (const QByteArray& bytes : written.chopped(1).split('\n')) {
        const QString line = QString::fromUtf8(bytes);
        for (const QChar c : line)
            require(!isControl(c.unicode()) && c != QChar(0x2028) && c != QChar(0x2029),
                    "a control character or a line separator in an entry");
        // The parts' lengths are known, so each can be found without searching.
        qsizetype at = 0;
        const auto part = [&](qsizetype n) {
            const QStringView piece = QStringView(line).mid(at, n);
            at += n;
            return piece;
        };
        const auto visibleLength = [](const QString& s) {
            return s.size() - s.count(QStringLiteral("\r\n"));
        };
        require(part(head.size()) == head, "an entry without its time");
        require(shownAs(server, part(visibleLength(server))), "the server shown otherwise");
        require(part(1) == u" " && part(mark.size()) == mark, "the private mark shown otherwise");
        require(shownAs(nick, part(visibleLength(nick))), "the nick shown otherwise");
        require(part(2) == u": ", "no colon after the nick");
        require(shownAs(text, part(visibleLength(text))) && at == line.size(),
                "the text shown otherwise");
    }
}

// ---- notifications

void checkNotification(FuzzedDataProvider& in, const std::string& textBytes, const QString& nick,
                       const QString& text) {
    const QString title = NickAsTitle(nick);
    QString visible;
    for (const QChar c : nick)
        if (!isControl(c.unicode()))
            visible += c;
    require(title == visible.left(64), "the title is not the nick's first 64 visible characters");

    const bool markup = in.ConsumeBool();
    const QString body = TextAsBody(text, markup);
    require(!body.contains(QLatin1Char('\r')), "a CR in the body");
    QString plain = body;
    if (markup) {
        require(!body.contains(QLatin1Char('<')) && !body.contains(QLatin1Char('>')),
                "markup in the body");
        for (qsizetype i = body.indexOf(QLatin1Char('&')); i >= 0;
             i = body.indexOf(QLatin1Char('&'), i + 1))
            require(QStringView(body).mid(i).startsWith(u"&amp;") ||
                        QStringView(body).mid(i).startsWith(u"&lt;") ||
                        QStringView(body).mid(i).startsWith(u"&gt;"),
                    "a bare ampersand in the body");
        plain.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
            .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
            .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    }
    QString cut = text.left(120);
    cut.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), '\n');
    require(plain == cut, "the body is not the text's beginning");

    // The mention rule, on the own nick.
    const std::string own = in.ConsumeRandomLengthString(24);
    const bool mentioned = MentionsNick(textBytes, own);
    const std::string upperText = protocol::Cp1251Upper(textBytes);
    const std::string upperOwn = protocol::Cp1251Upper(own);
    require(!mentioned || (!own.empty() && upperText.find(upperOwn) != std::string::npos),
            "a mention of a nick the text does not hold");
    require(MentionsNick(upperText, own) == mentioned &&
                MentionsNick(textBytes, upperOwn) == mentioned,
            "a mention depends on the letter case");
    if (!own.empty()) {
        require(MentionsNick(own, own), "the nick alone is no mention");
        require(MentionsNick(textBytes + " " + own + ", " + textBytes, own),
                "the nick between blanks and punctuation is no mention");
        // A letter glued before: only where the nick begins with none.
        const std::string glued = (in.ConsumeBool() ? "a" : "\xFF") + own;
        const std::string upperGlued = protocol::Cp1251Upper(glued);
        if (isLetter(own.front()) && upperGlued.find(upperOwn) == 1 &&
            upperGlued.find(upperOwn, 2) == std::string::npos)
            require(!MentionsNick(glued, own), "a nick inside a word is a mention");
        const std::string after = own + (in.ConsumeBool() ? "z" : "\xE0");
        const std::string upperAfter = protocol::Cp1251Upper(after);
        if (isLetter(own.back()) && upperAfter.find(upperOwn) == 0 &&
            upperAfter.find(upperOwn, 1) == std::string::npos)
            require(!MentionsNick(after, own), "a nick inside a word is a mention");
    }

    NotifyRules rules;
    rules.Private = in.ConsumeBool();
    rules.Mention = in.ConsumeBool();
    rules.Public = in.ConsumeBool();
    const bool isPrivate = in.ConsumeBool();
    const bool fromParticipant = in.ConsumeBool();
    const bool active = in.ConsumeBool();
    const bool want = !active && fromParticipant &&
                      (isPrivate ? rules.Private : rules.Public || (rules.Mention && mentioned));
    require(ShouldNotify(rules, isPrivate, fromParticipant, textBytes, own, active) == want,
            "a line notifies against its switches");
}

// ---- drawing

// Records the text the painter draws, and where.
class TextRecorder final : public QPaintDevice {
public:
    struct Drawn {
        QPointF at;
        QString text;
    };
    std::vector<Drawn> drawn;

    QPaintEngine* paintEngine() const override { return &engine_; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth:
            return 4000;
        case PdmHeight:
            return 100000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    class Engine final : public QPaintEngine {
    public:
        // Every feature, so that the painter hands text over as text, not as paths.
        explicit Engine(TextRecorder& device) : QPaintEngine(AllFeatures), device_(device) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawRects(const QRectF*, int) override {}
        void drawTextItem(const QPointF& p, const QTextItem& item) override {
            device_.drawn.push_back({p, item.text()});
        }
        Type type() const override { return User; }

    private:
        TextRecorder& device_;
    };
    mutable Engine engine_{*this};
};

QFont transcriptFont() {
    // As the window makes the transcript's.
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(16);
    font.setBold(true);
    font.setKerning(false);
    return font;
}

void checkDrawing(FuzzedDataProvider& in, const std::string& nickBytes,
                  const std::string& textBytes, const QString& nick, const QString& text) {
    static QWidget list;
    static ControlColours colours;
    static const TUser server{"omicron", 0x808080};
    static const bool ready = [] {
        list.setFont(transcriptFont());
        return true;
    }();
    (void)ready;
    const int width = in.ConsumeBool() ? 548 : in.ConsumeIntegralInRange(0, 1200);
    list.resize(width, 300);
    const QFontMetrics metrics(list.font());
    const ChatGeometry geometry{width, kPictureWidth, 20};
    const int x0 = kPictureWidth + 2;
    const int limit = width - 30;
    const int h = metrics.height();

    const ChatLayout layout = LayoutChatLine(metrics, nick, text, geometry);
    require(layout.nick.text == nick + QLatin1Char(':') && layout.nick.x == x0 &&
                layout.nick.y == 1,
            "the nick is not drawn first at its place");
    require(!layout.rows.empty() && layout.rows.front().text.startsWith(QLatin1Char(' ')),
            "no first row after the colon");
    require(layout.rows.size() <= static_cast<std::size_t>(text.size()) + 1,
            "more rows than characters");
    const bool longLine = text.size() > kLongChatLine;
    QString joined;
    const int lead = TextWidth(metrics, nick + QStringLiteral(": "));
    for (std::size_t r = 0; r < layout.rows.size(); ++r) {
        const ChatRow& row = layout.rows[r];
        const QString piece = r == 0 ? row.text.mid(1) : row.text;
        joined += piece;
        const bool last = r + 1 == layout.rows.size();
        if (r == 0) {
            require(row.x == x0 + TextWidth(metrics, layout.nick.text) && row.y == 1,
                    "the first row is not beside the nick");
            require(last || lead + TextWidth(metrics, piece) + x0 >= limit,
                    "the first row ends before the limit");
            // Without the estimate the row grows from its first character on.
            if (longLine && piece.size() > 1)
                require(lead + TextWidth(metrics, piece.chopped(1)) + x0 < limit,
                        "a long line's first row passes the limit");
        } else {
            require(!piece.isEmpty(), "an empty row");
            require(row.x == 2 && row.y == layout.rows[r - 1].y + h + 2,
                    "a row is not below the one before");
            require(last || TextWidth(metrics, piece) >= limit || (limit <= 0 && piece.size() == 1),
                    "a row ends before the limit");
            if (longLine && piece.size() > 1)
                require(TextWidth(metrics, piece.chopped(1)) < limit,
                        "a long line's row passes the limit");
        }
    }
    require(joined == text, "the rows do not hold the text once in order");

    const int height = MeasureChatLine(metrics, nick, text, geometry);
    if (longLine) {
        require(height >= layout.rows.back().y + h, "a long line is shorter than its rows");
        require(height == std::max(22, static_cast<int>(layout.rows.size()) * (h + 2) + 2),
                "a long line is not as tall as its rows");
    } else {
        const int rows = TextWidth(metrics, text) / std::max(1, width - kPictureWidth) + 1;
        require(height == (rows == 1 ? 22 : rows * 20 + 2 * rows + 2),
                "a line's height is not its text width's");
    }

    // The delegate measures and paints an entry with what the layout says.
    TUser author{nickBytes, static_cast<std::int32_t>(in.ConsumeIntegral<std::uint32_t>())};
    const std::uint8_t kind = in.ConsumeIntegralInRange<std::uint8_t>(0, 3);
    const ChatEntry entry{textBytes, TChatLine{&author, kind}};
    const TranscriptDelegate delegate(list, colours, server, QPixmap(kPictureWidth, kPictureWidth));
    require(delegate.lbChatMeasureItem(entry) == height, "the delegate measures otherwise");
    const QRect rect(0, 0, width, height);
    const bool selected = in.ConsumeBool();
    TextRecorder recorder;
    {
        QPainter canvas(&recorder);
        canvas.setFont(list.font());
        delegate.lbChatDrawItem(canvas, entry, rect, selected);
    }
    // Rows below the item are laid out but not painted.
    std::vector<const ChatRow*> expected{&layout.nick};
    for (const ChatRow& row : layout.rows)
        if (row.y < height)
            expected.push_back(&row);
    std::size_t next = 0;
    QString drawnText;
    for (const ChatRow* row : expected) {
        // Qt may hand a row over in pieces; they start where the row does and follow it.
        drawnText.clear();
        require(next < recorder.drawn.size(), "a row was not drawn");
        require(recorder.drawn[next].at == QPointF(row->x, row->y + metrics.ascent()),
                "a row drawn elsewhere than laid out");
        while (next < recorder.drawn.size() && drawnText.size() < row->text.size())
            drawnText += recorder.drawn[next++].text;
        // A tab goes to the painter as the blank it was measured as.
        require(drawnText == QString(row->text).replace(QLatin1Char('\t'), QLatin1Char(' ')),
                "a row drawn otherwise than laid out");
    }
    require(next == recorder.drawn.size(), "more drawn than laid out");

    // One image for every run: the row pieces past its edges are clipped away.
    static QImage image(600, 200, QImage::Format_RGB32);
    QPainter canvas(&image);
    canvas.setFont(list.font());
    delegate.lbChatDrawItem(canvas, entry, rect, selected);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    scratch();
    FuzzedDataProvider in(data, size);
    const std::string nickBytes = in.ConsumeRandomLengthString(300);
    const std::string textBytes = in.ConsumeRandomLengthString(4000);
    const std::string serverBytes = in.ConsumeRandomLengthString(40);
    const QString nick = platform::FromCp1251(nickBytes);
    const QString text = platform::FromCp1251(textBytes);
    checkHistory(in, platform::FromCp1251(serverBytes), nick, text);
    checkNotification(in, textBytes, nick, text);
    checkDrawing(in, nickBytes, textBytes, nick, text);
    return 0;
}
