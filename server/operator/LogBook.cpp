#include "LogBook.h"

#include "IniFile.h"
#include "OperatorTexts.h"
#include "StdoutLog.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace murmelo::hub {
namespace {

// Enough for several hundred lines; a longer line than this gets a block of its own.
constexpr std::size_t kBlockBytes = 64 * 1024;

// The locale's long time format names the time zone on this platform; the log line
// keeps hours, minutes and seconds only.
QString logTimeFormat() {
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    format.replace(zone, QStringLiteral(" "));
    return format.trimmed();
}

QString stampedLine(std::int64_t ms, const QString& text) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(ms);
    const QLocale locale = QLocale::system();
    static const QString timeFormat = logTimeFormat();
    return locale.toString(when.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(when.time(), timeFormat) + QStringLiteral(": ") + text;
}

QByteArray droppedLinesNotice(qint64 dropped) {
    return (stampedLine(QDateTime::currentMSecsSinceEpoch(),
                        T(labels::kLogStdoutDropped) + QString::number(dropped)) +
            QLatin1Char('\n'))
        .toUtf8();
}

} // namespace

LogBook::LogBook(QObject* parent) : QObject(parent) {}

LogBook::~LogBook() = default;

void LogBook::setEnabled(bool on) {
    if (enabled_ == on)
        return;
    enabled_ = on;
    emit enabledChanged(on);
}

void LogBook::Log(const QString& text) {
    if (!enabled_)
        return;
    const std::int64_t now = QDateTime::currentMSecsSinceEpoch();
    // What the hub logs comes in Windows-1251, a byte a letter where UTF-8 takes two; a
    // text the code page cannot hold is kept as it is.
    const std::string cp1251 = platform::ToCp1251(text);
    if (platform::FromCp1251(cp1251) == text)
        append(now, cp1251, false);
    else {
        const QByteArray utf8 = text.toUtf8();
        append(now, std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())),
               true);
    }
    if (stdout_)
        stdout_->append(Printable(stampedLine(now, text)).toUtf8() + '\n');
    emit lineAdded();
}

void LogBook::append(std::int64_t ms, std::string_view bytes, bool utf8) {
    if (count_ == kKeptLines)
        dropOldest();
    // The whole ring at once: grown by doubling, it would end up with room for half as
    // many lines again, never used.
    if (refs_.empty())
        refs_.reserve(kKeptLines);
    if (blocks_.empty() || blocks_.back().size - blocks_.back().used < bytes.size()) {
        Block block;
        block.size = std::max(kBlockBytes, bytes.size());
        block.bytes = std::make_unique<char[]>(block.size);
        blocks_.push_back(std::move(block));
    }
    Block& block = blocks_.back();
    std::memcpy(block.bytes.get() + block.used, bytes.data(), bytes.size());
    const Ref ref{firstBlock_ + static_cast<std::int64_t>(blocks_.size()) - 1, ms,
                  static_cast<std::uint32_t>(block.used), static_cast<std::uint32_t>(bytes.size()),
                  utf8};
    // The ring grows to its size with the log, then turns.
    const auto at = static_cast<std::size_t>((head_ + count_) % kKeptLines);
    if (at == refs_.size())
        refs_.push_back(ref);
    else
        refs_[at] = ref;
    block.used += bytes.size();
    ++block.lines;
    ++count_;
}

void LogBook::dropOldest() {
    const Ref& oldest = refs_[static_cast<std::size_t>(head_)];
    --blocks_[static_cast<std::size_t>(oldest.block - firstBlock_)].lines;
    head_ = (head_ + 1) % kKeptLines;
    --count_;
    ++first_;
    // A block goes once none of its lines is kept; the last one stays to be filled.
    while (blocks_.size() > 1 && blocks_.front().lines == 0) {
        blocks_.pop_front();
        ++firstBlock_;
    }
}

void LogBook::Clear() {
    blocks_.clear();
    firstBlock_ = 0;
    first_ += count_;
    head_ = 0;
    count_ = 0;
    emit cleared();
}

QString LogBook::line(int index) const {
    if (index < 0 || index >= count_)
        return {};
    const Ref& ref = refs_[static_cast<std::size_t>((head_ + index) % kKeptLines)];
    const Block& block = blocks_[static_cast<std::size_t>(ref.block - firstBlock_)];
    const char* const text = block.bytes.get() + ref.offset;
    return stampedLine(ref.ms, ref.utf8 ? QString::fromUtf8(text, ref.length)
                                        : platform::FromCp1251({text, ref.length}));
}

QString LogBook::Save(const QString& path) const {
    std::string out;
    for (int i = 0; i < count_; ++i) {
        out += platform::ToCp1251(line(i));
        out += "\r\n";
    }
    const std::error_code error = platform::ReplaceFile(QFile::encodeName(path).toStdString(), out);
    return error ? FileErrorText(error) : QString();
}

void LogBook::EchoToStdout() {
    if (!stdout_)
        stdout_ = new StdoutLog(droppedLinesNotice, this);
}

} // namespace murmelo::hub
