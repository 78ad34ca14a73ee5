/*
 * Carries the access-list window's two lists and two switches, and a connection limit per address,
 * between an INI file and the running hub. Restore goes through the file line by line, hands the
 * result to the window and only then connects the window's change signal to Save, so loading does
 * not itself cause a write. Save builds the whole text anew from the window's present state and
 * the limit kept from Restore. Until Restore has run, no change is written.
 */
#include "HubState.h"

#include "BanUnit.h"
#include "Cp1251.h"
#include "IniFile.h"
#include "MainUnit.h"
#include "Text.h"
#include "WindowParts.h"
#include "WindowTexts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStringList>

#include <utility>
#include <vector>

namespace murmelo::hub {
namespace {

// The file's vocabulary.
constexpr char kSwitches[] = "Switches";
constexpr char kRejectConn[] = "RejectConn";
constexpr char kAntiFlood[] = "AntiFlood";
constexpr char kBanList[] = "BanList";
constexpr char kAllowList[] = "AllowList";
constexpr char kLimits[] = "Limits";
constexpr char kPerAddress[] = "PerAddress";

// Line numbers listed in one log line; a file of garbage does not flood the log.
constexpr int kListedLines = 20;

bool same(std::string_view a, std::string_view b) {
    return protocol::Cp1251EqualsNoCase(a, b);
}

// An empty optional equals neither 0 nor 1, so text that does not parse gives nothing, just as 2
// does.
std::optional<bool> switchValue(std::string_view text) {
    const auto v = platform::ParseIniInteger(text);
    if (v == 0 || v == 1)
        return *v == 1;
    return std::nullopt;
}

std::string localPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Entries are Windows-1251 in memory and UTF-8 in the file.
std::string fromFile(const std::string& utf8) {
    return platform::ToCp1251(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

std::string toFile(const std::string& cp1251) {
    return platform::FromCp1251(cp1251).toStdString();
}

struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
};

Section listSection(const char* name, const std::vector<std::string>& entries) {
    Section section{name, {}};
    for (std::size_t i = 0; i < entries.size(); ++i)
        section.keys.emplace_back(std::to_string(i + 1), toFile(entries[i]));
    return section;
}

} // namespace

std::optional<std::string> DottedAddress(std::string_view text) {
    std::string out;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (text.empty() || text.front() != '.')
                return std::nullopt;
            text.remove_prefix(1);
            out.push_back('.');
        }
        std::size_t digits = 0;
        int value = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            // Stopping at a fourth digit keeps value at 999 or below, so it cannot overflow
            // however long the text is.
            if (++digits > 3)
                return std::nullopt;
            value = value * 10 + (text[digits - 1] - '0');
        }
        if (digits == 0 || value > 255)
            return std::nullopt;
        text.remove_prefix(digits);
        out += std::to_string(value);
    }
    // Anything after the fourth number, even a space or a port, makes the whole text invalid.
    if (!text.empty())
        return std::nullopt;
    return out;
}

QString HubState::DefaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("murmelo/hub.ini"));
}

// Stores the path and the console without touching the file. The console is held by reference and
// must outlive this object.
HubState::HubState(QString path, TfrmMain& console, QObject* parent)
    : QObject(parent), path_(std::move(path)), console_(console) {}

void HubState::log(const QString& text) {
    console_.Log(platform::ToCp1251(text));
}

void HubState::Restore() {
    const platform::IniFile ini(localPath(path_));
    const auto lines = ini.readLines();
    const QString shown = QDir::toNativeSeparators(path_);
    // An unreadable file is only logged: the loop below then runs over no lines, and the window
    // still gets its defaults and its connection to Save.
    if (!lines)
        log(T(labels::kLogStateUnreadable).arg(shown));

    std::vector<std::string> banned;
    std::vector<std::string> allowed;
    std::optional<bool> rejectConn;
    std::optional<bool> antiFlood;
    enum class In { Nothing, Switches, Banned, Allowed, Limits } in = In::Nothing;
    // The first section of a name counts, as for every INI reader of the project.
    std::vector<std::string> seen;
    QStringList skipped;
    int number = 0;
    for (const platform::IniLine& line : lines ? *lines : std::vector<platform::IniLine>{}) {
        ++number;
        // Blank lines and comments leave this true, so they are counted in the numbering but not
        // reported.
        bool used = true;
        switch (line.kind) {
        case platform::IniLine::Kind::Blank:
        case platform::IniLine::Kind::Comment:
            break;
        case platform::IniLine::Kind::Other:
            used = false;
            break;
        case platform::IniLine::Kind::Section: {
            bool repeated = false;
            for (const auto& name : seen)
                repeated = repeated || same(name, line.name);
            // The name is noted even if it is unknown or repeated. Under a second [BanList] the
            // state stays Nothing, so that header and the keys below it are all reported as
            // skipped.
            seen.push_back(line.name);
            in = In::Nothing;
            if (!repeated) {
                if (same(line.name, kSwitches))
                    in = In::Switches;
                else if (same(line.name, kBanList))
                    in = In::Banned;
                else if (same(line.name, kAllowList))
                    in = In::Allowed;
                else if (same(line.name, kLimits))
                    in = In::Limits;
            }
            used = in != In::Nothing;
            break;
        }
        case platform::IniLine::Kind::Key: {
            used = false;
            if (in == In::Banned || in == In::Allowed) {
                // The key's name is not looked at. The stored text is the form DottedAddress
                // returns, not the one in the file.
                if (const auto address = DottedAddress(fromFile(line.value))) {
                    (in == In::Banned ? banned : allowed).push_back(*address);
                    used = true;
                }
            } else if (in == In::Switches) {
                const auto value = switchValue(line.value);
                // The first valid value of a switch wins. With RejectConn=5 and then RejectConn=1,
                // the first line is skipped and the second taken; a further RejectConn=0 would be
                // skipped.
                for (auto [name, target] :
                     {std::pair{kRejectConn, &rejectConn}, std::pair{kAntiFlood, &antiFlood}})
                    if (same(line.name, name) && value && !*target) {
                        *target = value;
                        used = true;
                    }
            } else if (in == In::Limits && same(line.name, kPerAddress) && !perAddress_) {
                const auto value = platform::ParseIniInteger(line.value);
                // Zero is accepted, since it means no limit; a negative number leaves the limit
                // unset and the line is reported.
                if (value && *value >= 0) {
                    perAddress_ = *value;
                    used = true;
                }
            }
            break;
        }
        }
        // With 25 unusable lines, the first 20 add their numbers, the next adds "..." and brings
        // the size to 21, and the rest add nothing.
        if (!used && skipped.size() <= kListedLines)
            skipped << (skipped.size() < kListedLines ? QString::number(number)
                                                      : QStringLiteral("..."));
    }
    if (!skipped.isEmpty())
        log(T(labels::kLogStateSkipped).arg(shown, skipped.join(QStringLiteral(", "))));

    if (perAddress_)
        console_.SetMaxPerAddress(*perAddress_);
    TfrmBan& ban = console_.frmBan();
    // What the file does not give keeps the window's own default.
    ban.Restore(std::move(banned), std::move(allowed), rejectConn.value_or(ban.cbRejectConn()),
                antiFlood.value_or(ban.cbAntiFlood()));
    // Connected after ban.Restore, so a change signalled while the window is being filled does not
    // reach Save. The unique connection keeps a second Restore from doubling the writes.
    connect(&ban, &TfrmBan::changed, this, &HubState::Save, Qt::UniqueConnection);
}

void HubState::Save() {
    const TfrmBan& ban = console_.frmBan();
    // Only what is gathered here reaches the new text; comments and skipped lines of the old file
    // are not carried over.
    std::vector<Section> sections;
    sections.push_back({kSwitches,
                        {{kRejectConn, ban.cbRejectConn() ? "1" : "0"},
                         {kAntiFlood, ban.cbAntiFlood() ? "1" : "0"}}});
    sections.push_back(listSection(kBanList, ban.BanList()));
    sections.push_back(listSection(kAllowList, ban.AllowList()));
    if (perAddress_)
        sections.push_back({kLimits, {{kPerAddress, std::to_string(*perAddress_)}}});

    std::vector<std::string> lines;
    for (const auto& section : sections) {
        if (!lines.empty())
            lines.emplace_back();
        lines.push_back("[" + section.name + "]");
        for (const auto& [key, value] : section.keys)
            lines.push_back(key + "=" + value);
    }
    platform::IniFile ini(localPath(path_));
    // The folder must exist before the file can be written. mkpath also succeeds when it is
    // already there, and if it fails no write is tried.
    const bool written = QDir().mkpath(QFileInfo(path_).absolutePath()) && ini.writeLines(lines);
    if (written) {
        failing_ = false;
        return;
    }
    // One report for each run of failures: after fail, fail, success, fail, the first and the last
    // are reported.
    if (failing_)
        return;
    failing_ = true;
    const QString text = T(labels::kLogStateUnwritable).arg(QDir::toNativeSeparators(path_));
    log(text);
    // Only an operator in front of the window can read a box; a service has the log.
    if (console_.isVisible() && QGuiApplication::platformName() != QLatin1String("offscreen")) {
        // The box deletes itself when closed, so no pointer to it is kept.
        auto* box = new QMessageBox(QMessageBox::Warning, QApplication::applicationName(), text,
                                    QMessageBox::Ok, &console_);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Not modal: the change may come from inside a socket event.
        box->show();
    }
}

} // namespace murmelo::hub
