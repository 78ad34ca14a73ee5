// hub.ini from any file: the restore never fails and takes only addresses into the lists.
// After the changes the window, the flood guard and ctl make, the file written reads back
// as the same lists and switches (an entry as the INI reader gives it back, and one that is
// no address as a line of the operator's); every line the hub does not use stays, in its
// order and under its section; and once written from what was read back, the file stays
// as it is however often it is written again.
#include "AccessLists.h"
#include "HubOperator.h"
#include "HubState.h"
#include "IniFile.h"
#include "OperatorFuzz.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using murmelo::fuzz::require;
using murmelo::hub::AccessLists;
using murmelo::hub::DottedAddress;
using murmelo::hub::HubOperator;
using murmelo::hub::HubState;
using murmelo::platform::IniFile;
using murmelo::platform::IniLine;

namespace {

// Entries the operator may put in a list, and what a restart makes of each: the INI reader
// drops blanks and one pair of quotes around a value, and the hub takes only addresses.
struct Entry {
    const char* text; // Windows-1251
    const char* back; // nothing: a line of the operator's after a restart
};
const Entry kEntries[] = {
    {"10.0.0.1", "10.0.0.1"},
    {"10.0.0.2", "10.0.0.2"},
    {"192.168.100.254", "192.168.100.254"},
    {"0.0.0.0", "0.0.0.0"},
    {"010.000.000.001", "10.0.0.1"},
    {" 10.0.0.3\t", "10.0.0.3"},
    {"\"10.0.0.4\"", "10.0.0.4"},
    {"10.0.0.5 ; office printer", nullptr},
    {"10.0.0.0/24", nullptr},
    {"10.0.0.256", nullptr},
    {"printer", nullptr},
    {"", nullptr},
    {"\xef\xf0\xe8\xed\xf2\xe5\xf0", nullptr},
    {"[BanList]", nullptr},
    {"a\rb=c", nullptr},
};

std::optional<std::string> readBack(const std::string& text) {
    for (const Entry& e : kEntries)
        if (text == e.text)
            return e.back ? std::optional<std::string>(e.back) : std::nullopt;
    // What the file held at the start is an address in the form the hub keeps.
    require(DottedAddress(text) == text, "a list holds what no restore or change put there");
    return text;
}

struct Change {
    int kind, list, row, entry;
    bool on;
};

void apply(const Change& c, AccessLists& access) {
    const std::string text = kEntries[c.entry].text;
    switch (c.kind) {
    case 0:
        access.Append(c.list, text);
        break;
    case 1:
        access.Remove(c.list, c.row);
        break;
    case 2:
        access.Clear(c.list);
        break;
    case 3:
        access.SetRejectConn(c.on);
        break;
    case 4:
        access.SetAntiFlood(c.on);
        break;
    case 5:
        access.AddBanned(text);
        break;
    default:
        access.BeginEdit(c.list, c.row);
        access.FinishEdit(text);
        break;
    }
}

struct Read {
    std::vector<IniLine> lines;
    std::vector<HubState::Line> roles;
};

Read readFile(const std::string& path) {
    const auto lines = IniFile(path).readLines();
    require(lines.has_value(), "the state file cannot be read");
    return {*lines, HubState::Classify(*lines)};
}

// The lines the hub writes as it read them, each with the section it stands in.
struct Kept {
    std::string section, text;
    bool operator==(const Kept&) const = default;
};
std::vector<Kept> kept(const Read& file) {
    std::vector<Kept> out;
    std::string section;
    for (std::size_t i = 0; i < file.lines.size(); ++i) {
        if (file.lines[i].kind == IniLine::Kind::Section)
            section = file.lines[i].text;
        const HubState::Line& line = file.roles[i];
        if ((line.role == HubState::Line::Role::Kept ||
             line.role == HubState::Line::Role::Header) &&
            file.lines[i].kind != IniLine::Kind::Blank)
            out.push_back({section, line.text});
    }
    return out;
}

int headers(const Read& file) {
    return static_cast<int>(std::count_if(file.roles.begin(), file.roles.end(), [](const auto& l) {
        return l.role == HubState::Line::Role::Header && l.part != HubState::Line::Part::Limits;
    }));
}

// What a hub that restores the file and changes nothing for good writes.
std::string rewriteAsIs(const QString& path) {
    HubOperator hub;
    HubState state(path, hub);
    state.Restore();
    AccessLists& access = hub.access();
    access.SetAntiFlood(!access.cbAntiFlood());
    access.SetAntiFlood(!access.cbAntiFlood());
    require(state.writeError().isEmpty(), "a change could not be written");
    std::string bytes;
    std::FILE* f = std::fopen(path.toStdString().c_str(), "rb");
    require(f != nullptr, "the state file is gone");
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.append(buffer, n);
    std::fclose(f);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    murmelo::fuzz::StartQtCore(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<Change> changes(in.ConsumeIntegralInRange(0, 8));
    for (Change& c : changes) {
        c.kind = in.ConsumeIntegralInRange(0, 6);
        c.list = in.ConsumeIntegralInRange(0, 1);
        c.row = in.ConsumeIntegralInRange(-1, 4);
        c.entry = in.ConsumeIntegralInRange(0, static_cast<int>(std::size(kEntries)) - 1);
        c.on = in.ConsumeBool();
    }
    const std::string bytes = in.ConsumeRemainingBytesAsString();

    const std::string path = murmelo::fuzz::ScratchFolder() + "/hub.ini";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        require(f != nullptr, "cannot write the scratch file");
        require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size(), "short write");
        std::fclose(f);
    }
    const Read before = readFile(path);
    const QString qpath = QString::fromStdString(path);

    HubOperator first;
    HubState state(qpath, first);
    state.Restore();
    AccessLists& access = first.access();
    for (const auto* list : {&access.BanList(), &access.AllowList()})
        for (const std::string& entry : *list)
            require(DottedAddress(entry) == entry, "a restored entry is no address");
    for (const Change& c : changes)
        apply(c, access);
    // Something must be written for the file to be read back.
    if (state.writes() == 0) {
        access.SetAntiFlood(!access.cbAntiFlood());
        access.SetAntiFlood(!access.cbAntiFlood());
    }
    require(state.writeError().isEmpty(), "a change could not be written");

    const Read after = readFile(path);
    HubOperator second;
    HubState again(qpath, second);
    again.Restore();
    const AccessLists& restored = second.access();
    int strays = 0; // entries that come back as the operator's lines
    for (const int list : {AccessLists::kBanned, AccessLists::kAllowed}) {
        std::vector<std::string> expected;
        for (const std::string& entry : access.List(list)) {
            if (const auto back = readBack(entry))
                expected.push_back(*back);
            else
                ++strays;
        }
        require(restored.List(list) == expected, "a list read back is not the list written");
    }
    require(restored.cbRejectConn() == access.cbRejectConn() &&
                restored.cbAntiFlood() == access.cbAntiFlood(),
            "a switch read back is not the switch written");
    require(again.perAddress() == state.perAddress(), "the cap per address changed");

    // The lines the hub does not own, in order and each under its section, and besides them
    // only the sections it added and the entries that are no address.
    const std::vector<Kept> was = kept(before);
    const std::vector<Kept> is = kept(after);
    std::size_t found = 0;
    for (const Kept& k : is)
        if (found < was.size() && k == was[found])
            ++found;
    require(found == was.size(), "a line the hub does not use was lost or moved");
    require(is.size() ==
                was.size() + static_cast<std::size_t>(headers(after) - headers(before) + strays),
            "the file gained lines nobody wrote");

    // Written again from what was read back, the file settles: a third write moves nothing.
    const std::string settled = rewriteAsIs(qpath);
    require(rewriteAsIs(qpath) == settled, "the file moves each time it is written");
    return 0;
}
