/*
 * Loads the hub's lists, switches and limits from an INI file and writes the lists and switches
 * back when they change, leaving the other lines of the file in place. Restore has scan give each
 * line a part and a role, applies the values it took and keeps the lines in lines_; it must run
 * first, because it also connects Save to the access lists. Save hands lines_ and the current
 * values to Rewrite and writes the result. The per-address limit and the web port are read here
 * but never set by a save.
 */
#include "HubState.h"

#include "Cp1251.h"
#include "HubOperator.h"
#include "IniFile.h"
#include "OperatorTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>
#include <array>
#include <utility>

namespace murmelo::hub {
namespace {

using Line = HubState::Line;
using Role = Line::Role;
using Part = Line::Part;

// The file's vocabulary.
constexpr char kSwitches[] = "Switches";
constexpr std::array<const char*, 2> kSwitchNames = {"RejectConn", "AntiFlood"};
constexpr char kBanList[] = "BanList";
constexpr char kAllowList[] = "AllowList";
constexpr char kLimits[] = "Limits";
constexpr char kPerAddress[] = "PerAddress";
constexpr char kWeb[] = "Web";
constexpr char kWebPort[] = "Port";

// Line numbers listed in one log line; a file of garbage does not flood the log.
constexpr int kListedLines = 20;

bool same(std::string_view a, std::string_view b) {
    return protocol::Cp1251EqualsNoCase(a, b);
}

// A number other than 0 and 1, or no number, gives nothing, and the switch keeps the value it had.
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

// What Restore takes from a file, line by line.
struct Taken {
    HubState::Values values;
    // Set once a valid value has been taken, so that a later line for the same switch does not
    // override it.
    std::array<bool, 2> switchSet = {false, false};
    std::optional<int> perAddress;
    std::optional<int> webPort;
    QStringList skipped;
};

// Takes the file apart the one way both the restore and the rewrite see it: the first
// section of a name counts, as for every INI reader of the project; a line is the hub's
// when it is an address entry of a list or the first line of a switch.
std::vector<Line> scan(const std::vector<platform::IniLine>& file, Taken* taken) {
    std::vector<Line> out;
    std::vector<std::string> seen;
    // Marks that a switch has its line, which is not the same as having its value: see the switch
    // case below.
    std::array<bool, 2> switchLine = {false, false};
    Part in = Part::None;
    int number = 0;
    for (const platform::IniLine& l : file) {
        ++number;
        Line line;
        line.text = l.text;
        // Blank lines and comments get the section they stand in; a section line replaces this
        // with its own part below.
        line.part = in;
        bool used = true;
        switch (l.kind) {
        case platform::IniLine::Kind::Blank:
        case platform::IniLine::Kind::Comment:
            break;
        case platform::IniLine::Kind::Other:
            used = false;
            break;
        case platform::IniLine::Kind::Section: {
            // A second [BanList] is recognised by name and gets no part, so its keys are neither
            // loaded nor rewritten, and they are reported as skipped.
            bool repeated = false;
            for (const auto& name : seen)
                repeated = repeated || same(name, l.name);
            seen.push_back(l.name);
            in = Part::None;
            if (!repeated) {
                if (same(l.name, kSwitches))
                    in = Part::Switches;
                else if (same(l.name, kBanList))
                    in = Part::Banned;
                else if (same(l.name, kAllowList))
                    in = Part::Allowed;
                else if (same(l.name, kLimits))
                    in = Part::Limits;
                else if (same(l.name, kWeb))
                    in = Part::Web;
            }
            used = in != Part::None;
            line.part = in;
            if (used)
                line.role = Role::Header;
            break;
        }
        case platform::IniLine::Kind::Key: {
            line.isKey = true;
            line.name = l.name;
            used = false;
            if (in == Part::Banned || in == Part::Allowed) {
                // An entry that is no dotted address keeps its line in the file but does not enter
                // the list; its key is remembered by Rewrite so that no new entry takes it.
                if (const auto address = DottedAddress(fromFile(l.value))) {
                    line.role = Role::Entry;
                    used = true;
                    if (taken)
                        (in == Part::Banned ? taken->values.banned : taken->values.allowed)
                            .push_back(*address);
                }
            } else if (in == Part::Switches) {
                for (int which = 0; which < 2; ++which) {
                    if (!same(l.name, kSwitchNames[static_cast<std::size_t>(which)]))
                        continue;
                    // The first line of a switch is the one rewritten later, even if its value is
                    // bad, while the value comes from the first valid line. With "AntiFlood=x"
                    // followed by "AntiFlood=0", the first line gets the role and is reported as
                    // skipped, the second gives false, and the next save writes 0 into the first.
                    if (!switchLine[static_cast<std::size_t>(which)]) {
                        switchLine[static_cast<std::size_t>(which)] = true;
                        line.role = Role::Switch;
                        line.which = which;
                    }
                    const auto value = switchValue(l.value);
                    if (taken && value && !taken->switchSet[static_cast<std::size_t>(which)]) {
                        taken->switchSet[static_cast<std::size_t>(which)] = true;
                        (which == 0 ? taken->values.rejectConn : taken->values.antiFlood) = *value;
                        used = true;
                    }
                }
            } else if (in == Part::Limits && same(l.name, kPerAddress) && taken &&
                       !taken->perAddress) {
                const auto value = platform::ParseIniInteger(l.value);
                // A negative limit is refused without filling perAddress, so a later valid line
                // can still give it. The web port below works the same way.
                if (value && *value >= 0) {
                    taken->perAddress = *value;
                    used = true;
                }
            } else if (in == Part::Web && same(l.name, kWebPort) && taken && !taken->webPort) {
                const auto value = platform::ParseIniInteger(l.value);
                if (value && *value >= 0 && *value <= 65535) {
                    taken->webPort = *value;
                    used = true;
                }
            }
            break;
        }
        }
        if (taken && !used && taken->skipped.size() <= kListedLines)
            taken->skipped << (taken->skipped.size() < kListedLines ? QString::number(number)
                                                                    : QStringLiteral("..."));
        out.push_back(std::move(line));
    }
    return out;
}

Line keyLine(Role role, Part part, int which, std::string name, const std::string& value) {
    Line line;
    line.role = role;
    line.part = part;
    line.isKey = true;
    line.which = which;
    // The text must be put together before the name is moved away on the next line.
    line.text = name + "=" + value;
    line.name = std::move(name);
    return line;
}

// Meant for the three sections Rewrite manages; Limits or Web would come out as the allow list's
// name.
const char* sectionName(Part part) {
    return part == Part::Switches ? kSwitches : part == Part::Banned ? kBanList : kAllowList;
}

} // namespace

// Gives the address in its plain form or nothing. Each part is read as a number and written back,
// so "007" becomes "7"; "256", an empty part, a fourth digit, and a space or other text around the
// address are refused.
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
            // Stopping at the fourth digit also keeps value at 999 or less, so it cannot overflow.
            if (++digits > 3)
                return std::nullopt;
            value = value * 10 + (text[digits - 1] - '0');
        }
        if (digits == 0 || value > 255)
            return std::nullopt;
        text.remove_prefix(digits);
        out += std::to_string(value);
    }
    if (!text.empty())
        return std::nullopt;
    return out;
}

// Without a place for values, scan gives the same parts and roles as at a restore but takes
// nothing.
std::vector<Line> HubState::Classify(const std::vector<platform::IniLine>& file) {
    return scan(file, nullptr);
}

// Works in two passes: the first finds where each managed section stands and which keys are in
// use, the second copies the lines and fills in the current values. Old entry lines are reused in
// order as places for the new entries, surplus ones are dropped, and missing ones are added after
// the last entry. Entries are renumbered on each rewrite.
std::vector<Line> HubState::Rewrite(const std::vector<Line>& file, const Values& values) {
    constexpr std::array<Part, 3> kParts = {Part::Switches, Part::Banned, Part::Allowed};
    // The part's value less one is the array index, so Switches, Banned and Allowed must have the
    // values 1 to 3. Other parts must be filtered out before this is called.
    const auto slot = [](Part part) { return static_cast<std::size_t>(part) - 1; };
    // Where each of the hub's sections stands, and after which line what it lacks goes.
    std::array<int, 3> header = {-1, -1, -1};
    std::array<int, 3> insertAfter = {-1, -1, -1};
    std::array<int, 3> lastEntry = {-1, -1, -1};
    // The keys of the lines a list section keeps: the hub's entries take other numbers.
    std::array<std::vector<std::string>, 3> taken;
    for (int i = 0; i < static_cast<int>(file.size()); ++i) {
        const Line& line = file[static_cast<std::size_t>(i)];
        if (line.part == Part::None || line.part == Part::Limits || line.part == Part::Web)
            continue;
        const std::size_t s = slot(line.part);
        if (line.role == Role::Header) {
            header[s] = insertAfter[s] = i;
        } else if (header[s] >= 0) {
            // Until a section's first entry, each key line moves the insertion point down; after
            // it only further entries do. New lines therefore stay above the comments and blank
            // lines that close a section.
            if (line.isKey && lastEntry[s] < 0)
                insertAfter[s] = i;
            if (line.role == Role::Entry)
                lastEntry[s] = insertAfter[s] = i;
            if (line.isKey && line.role == Role::Kept)
                taken[s].push_back(line.name);
        }
    }

    std::array<std::size_t, 3> next = {0, 0, 0}; // the next entry of each list
    // The last number tried as a key in each list.
    std::array<int, 3> number = {0, 0, 0};
    std::array<bool, 2> switchWritten = {false, false};
    const auto entries = [&](Part part) -> const std::vector<std::string>& {
        return part == Part::Banned ? values.banned : values.allowed;
    };
    // Takes the next free number as key, passing over those of kept lines: with a kept "2=note"
    // and three addresses the keys are 1, 3 and 4. It moves next forward, so the caller must first
    // make sure that an entry is left.
    const auto entryLine = [&](Part part) {
        const std::size_t s = slot(part);
        std::string key;
        do
            key = std::to_string(++number[s]);
        while (std::any_of(taken[s].begin(), taken[s].end(),
                           [&](const std::string& k) { return same(k, key); }));
        return keyLine(Role::Entry, part, 0, key, toFile(entries(part)[next[s]++]));
    };
    const auto switchText = [&](int which) {
        return (which == 0 ? values.rejectConn : values.antiFlood) ? "1" : "0";
    };
    std::vector<Line> out;
    // Adds what the section still lacks at this point; when all has been written already it adds
    // nothing.
    const auto complete = [&](Part part) {
        if (part == Part::Switches) {
            for (int which = 0; which < 2; ++which)
                if (!switchWritten[static_cast<std::size_t>(which)]) {
                    switchWritten[static_cast<std::size_t>(which)] = true;
                    out.push_back(keyLine(Role::Switch, part, which,
                                          kSwitchNames[static_cast<std::size_t>(which)],
                                          switchText(which)));
                }
            return;
        }
        while (next[slot(part)] < entries(part).size())
            out.push_back(entryLine(part));
    };

    for (int i = 0; i < static_cast<int>(file.size()); ++i) {
        const Line& line = file[static_cast<std::size_t>(i)];
        switch (line.role) {
        case Role::Kept:
        case Role::Header:
            out.push_back(line);
            break;
        // The name stays as the file spells it; only the value is set anew.
        case Role::Switch:
            switchWritten[static_cast<std::size_t>(line.which)] = true;
            out.push_back(
                keyLine(Role::Switch, line.part, line.which, line.name, switchText(line.which)));
            break;
        // With three entry lines in the file and two addresses in the list, the third line finds
        // next at 2 and is left out.
        case Role::Entry:
            if (next[slot(line.part)] < entries(line.part).size())
                out.push_back(entryLine(line.part));
            break;
        }
        // The insertion points are line indexes of the old file, so they are compared with i and
        // not with the size of out. This comes after the line itself, and holds for a dropped line
        // too.
        for (const Part part : kParts)
            if (insertAfter[slot(part)] == i)
                complete(part);
    }
    // Sections the file does not have go to its end, with their header even when the list is
    // empty. For an empty file this makes the whole content: the switches, then the ban list, then
    // the allow list.
    for (const Part part : kParts) {
        if (header[slot(part)] >= 0)
            continue;
        // A blank line parts the new section from what precedes it, unless the last line is blank
        // already or there is none.
        if (!out.empty() && !out.back().text.empty())
            out.emplace_back();
        Line head;
        head.role = Role::Header;
        head.part = part;
        head.text = std::string("[") + sectionName(part) + "]";
        out.push_back(std::move(head));
        complete(part);
    }
    return out;
}

QString HubState::DefaultPath() {
    // The generic location does not contain the application's name, so the path does not depend on
    // when StartUp sets that name.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("murmelo/hub.ini"));
}

HubState::HubState(QString path, HubOperator& hub, QObject* parent)
    : QObject(parent), path_(std::move(path)), hub_(hub) {}

void HubState::log(const QString& text) {
    hub_.Log(platform::ToCp1251(text));
}

void HubState::Restore() {
    const platform::IniFile ini(localPath(path_));
    const auto file = ini.readLines();
    const QString shown = QDir::toNativeSeparators(path_);
    // Remembered for Save, which then refuses to write. The restore itself goes on as if the file
    // were empty: both lists end up empty and the switches keep their values.
    unread_ = !file;
    if (unread_)
        log(T(labels::kLogStateUnreadable).arg(shown));

    Taken taken;
    AccessLists& access = hub_.access();
    // What the file does not give keeps the lists' own default.
    taken.values.rejectConn = access.cbRejectConn();
    taken.values.antiFlood = access.cbAntiFlood();
    lines_ = scan(file ? *file : std::vector<platform::IniLine>{}, &taken);
    if (!taken.skipped.isEmpty())
        log(T(labels::kLogStateSkipped).arg(shown, taken.skipped.join(QStringLiteral(", "))));

    // A limit or port the file does not give leaves the hub's own setting untouched.
    perAddress_ = taken.perAddress;
    if (perAddress_)
        hub_.SetMaxPerAddress(*perAddress_);
    webPort_ = taken.webPort;
    if (webPort_)
        hub_.SetWebPort(*webPort_);
    access.Restore(std::move(taken.values.banned), std::move(taken.values.allowed),
                   taken.values.rejectConn, taken.values.antiFlood);
    // Connected after the values are in place. The unique connection keeps a second Restore from
    // making each change save twice.
    connect(&access, &AccessLists::changed, this, &HubState::Save, Qt::UniqueConnection);
}

void HubState::Save() {
    // Counts attempts, the failed ones included.
    ++writes_;
    // Lines that could not be read are not lost by writing over them.
    if (unread_)
        return failed(T(labels::kReasonNotReadAtStart));
    if (!QDir().mkpath(QFileInfo(path_).absolutePath()))
        return failed(T(labels::kReasonNoFolder));
    const AccessLists& access = hub_.access();
    // Built from lines_ and not from the file on disk, so changes made to the file since the
    // restore are overwritten.
    std::vector<Line> lines = Rewrite(lines_, {access.BanList(), access.AllowList(),
                                               access.cbRejectConn(), access.cbAntiFlood()});
    std::vector<std::string> texts;
    texts.reserve(lines.size());
    for (const Line& line : lines)
        texts.push_back(line.text);
    platform::IniFile ini(localPath(path_));
    if (!ini.writeLines(texts))
        return failed(FileErrorText(ini.lastError()));
    // Replaced only after the write has succeeded; after a failure the next save starts from the
    // same lines again. The new lines carry their parts and roles, so the file need not be read
    // again.
    lines_ = std::move(lines);
    writeError_.clear();
    failing_ = false;
}

// The latest reason is always kept, but only the first failure of a row is logged and signalled:
// three failing saves give one log line, and a success in between lets the next failure be
// reported again.
void HubState::failed(const QString& reason) {
    writeError_ = reason;
    const QString text =
        T(labels::kLogStateUnwritable).arg(QDir::toNativeSeparators(path_), reason);
    if (failing_)
        return;
    // Set before the log line and the signal, so that a save started by a slot does not announce
    // the failure a second time.
    failing_ = true;
    log(text);
    emit writesFailing(text);
}

} // namespace murmelo::hub
