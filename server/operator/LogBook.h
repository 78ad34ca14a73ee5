// The hub's log: lines of the form "date, time: text", the most recent kKeptLines of them,
// dropped while logging is switched off ("Лог включен"), saved as "Сохранить" does, and
// with EchoToStdout copied to standard output as they come.
//
// The lines lie in large blocks rather than one allocation each: a hub that has just seen
// a crowd of connections come and go gets its memory back, instead of keeping pages pinned
// by single log lines between the freed buffers of the crowd.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace murmelo::hub {

class StdoutLog;

class LogBook final : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeptLines = 20000;

    explicit LogBook(QObject* parent = nullptr);
    ~LogBook() override;

    // "Лог включен".
    bool enabled() const { return enabled_; }
    void setEnabled(bool on);

    // Appends the time-stamped line while logging is on.
    void Log(const QString& text);
    void Clear();

    int count() const { return count_; }
    // Line 0 is the oldest kept.
    QString line(int index) const;
    // How many lines have left the front of the log since it began: line i of now is line
    // i + first() of all time. A view tells by it which of its rows have gone.
    std::int64_t first() const { return first_; }

    // Every line, each followed by CR LF, in Windows-1251, in place of the file; nothing
    // when that worked, else why not.
    QString Save(const QString& path) const;

    // From now on every line goes to standard output as well, in UTF-8, with the control
    // characters a nick may bring made harmless.
    void EchoToStdout();

signals:
    // One line at the end; the oldest may have gone to make room (first() tells).
    void lineAdded();
    void cleared();
    void enabledChanged(bool on);

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
        std::size_t used = 0;
        int lines = 0;
    };
    // The time stays a number until the line is shown: its text would take three times
    // the room, in every one of the lines kept.
    struct Ref {
        std::int64_t block; // of all time, as first_ counts lines
        std::int64_t ms;    // since the epoch
        std::uint32_t offset;
        std::uint32_t length : 31;
        std::uint32_t utf8 : 1; // else Windows-1251
    };

    void append(std::int64_t ms, std::string_view bytes, bool utf8);
    void dropOldest();

    bool enabled_ = true;
    std::deque<Block> blocks_;
    std::int64_t firstBlock_ = 0;
    // A ring of up to kKeptLines places.
    std::vector<Ref> refs_;
    int head_ = 0;
    int count_ = 0;
    std::int64_t first_ = 0;
    StdoutLog* stdout_ = nullptr;
};

} // namespace murmelo::hub
