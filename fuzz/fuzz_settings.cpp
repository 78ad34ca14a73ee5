// chat.ini, arbitrary: reading fills every value, each the file's (its integer, for the
// colour and the switches) or its default. Then settings made from the input are written
// over it, some values left out: every value written reads back as it was, and every one
// left out reads as before. The texts written are ones a line of the file can hold:
// Windows-1251, no line break, no blank at either end, not enclosed in a pair of quotes,
// at most 2047 bytes.
#include "DeskLook.h"
#include "FuzzSupport.h"
#include "IniFile.h"
#include "Text.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using murmelo::fuzz::require;
using namespace murmelo::desk;
namespace platform = murmelo::platform;

namespace {

const QString& settingsFile() {
    static const QString path = [] {
        const std::string dir = murmelo::fuzz::MakeScratchFolder("fuzz_settings");
        qputenv("USERPROFILE", QByteArray::fromStdString(dir));
        const QString file = SettingsPath();
        require(file.startsWith(QString::fromStdString(dir) + QLatin1Char('/')),
                "chat.ini is not in the profile");
        require(QDir().mkpath(QFileInfo(file).absolutePath()), "cannot make the folder");
        return file;
    }();
    return path;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// A text a value line holds as it is, from the input's bytes.
QString holdable(std::string bytes) {
    std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
    if (bytes.size() > platform::IniFile::kMaxValueLength - 1)
        bytes.resize(platform::IniFile::kMaxValueLength - 1);
    while (!bytes.empty() && isBlank(bytes.back()))
        bytes.pop_back();
    while (!bytes.empty() && isBlank(bytes.front()))
        bytes.erase(bytes.begin());
    if (bytes.size() >= 2 && (bytes.front() == '"' || bytes.front() == '\'') &&
        bytes.back() == bytes.front())
        bytes.push_back('x');
    return platform::FromCp1251(bytes);
}

template <typename T> std::optional<T> maybe(FuzzedDataProvider& in, T value) {
    return in.ConsumeBool() ? std::optional<T>(value) : std::nullopt;
}

// The switches, 1 on and 0 off, with their defaults as README.md gives them.
struct Switch {
    const char* section;
    const char* key;
    std::int32_t documented;
    std::optional<bool> DeskSettings::*field;
};
// clang-format off
constexpr Switch kSwitches[] = {
    {"Notify",  "Private",     1, &DeskSettings::NotifyPrivate},
    {"Notify",  "Mention",     1, &DeskSettings::NotifyMention},
    {"Notify",  "Public",      0, &DeskSettings::NotifyPublic},
    {"Notify",  "Sound",       0, &DeskSettings::NotifySound},
    {"History", "Enabled",     1, &DeskSettings::HistoryEnabled},
    {"Tray",    "Enabled",     1, &DeskSettings::TrayEnabled},
    {"Tray",    "HideOnClose", 0, &DeskSettings::TrayHideOnClose},
};
// clang-format on

void requireSame(const DeskSettings& a, const DeskSettings& b, const char* what) {
    require(a.Port == b.Port && a.IP == b.IP && a.Skin == b.Skin && a.NickName == b.NickName &&
                a.NickColor == b.NickColor,
            what);
    for (const Switch& s : kSwitches)
        require(a.*s.field == b.*s.field, what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& path = settingsFile();
    FuzzedDataProvider in(data, size);
    const std::string text = in.ConsumeRandomLengthString(4096);
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(text.data(), static_cast<qint64>(text.size())) ==
                        static_cast<qint64>(text.size()),
                "cannot write chat.ini");
    }

    const platform::IniFile ini(QFile::encodeName(path).toStdString());
    const auto textOf = [&ini](const char* section, const char* key, const char* def) {
        return platform::FromCp1251(ini.readString(section, key, platform::ToCp1251(def)));
    };
    DeskSettings fromFile;
    fromFile.Port = textOf("Global", "Port", "3242");
    fromFile.IP = textOf("Global", "IP", "192.168.");
    fromFile.Skin = textOf("Global", "Skin", "Обычный");
    fromFile.NickName = textOf("NickSettings", "NickName", "");
    fromFile.NickColor = ini.readInteger("NickSettings", "NickColor", 16711680);
    for (const Switch& s : kSwitches)
        fromFile.*s.field = ini.readInteger(s.section, s.key, s.documented) != 0;
    const DeskSettings read = ReadSettings();
    requireSame(read, fromFile, "a setting that is neither the file's nor its default");

    DeskSettings written;
    written.Port = maybe(in, holdable(in.ConsumeRandomLengthString(64)));
    written.IP = maybe(in, holdable(in.ConsumeRandomLengthString(64)));
    written.Skin = maybe(in, holdable(in.ConsumeRandomLengthString(64)));
    written.NickName = maybe(in, holdable(in.ConsumeRandomLengthString(3000)));
    written.NickColor = maybe(in, in.ConsumeIntegral<std::int32_t>());
    for (const Switch& s : kSwitches)
        written.*s.field = maybe(in, in.ConsumeBool());
    require(WriteSettings(written), "settings a file can hold were not written");

    // What was left out is what the file had.
    DeskSettings expected = written;
    const auto fill = [](auto& value, const auto& before) {
        if (!value)
            value = before;
    };
    fill(expected.Port, read.Port);
    fill(expected.IP, read.IP);
    fill(expected.Skin, read.Skin);
    fill(expected.NickName, read.NickName);
    fill(expected.NickColor, read.NickColor);
    for (const Switch& s : kSwitches)
        fill(expected.*s.field, read.*s.field);
    requireSame(ReadSettings(), expected, "settings written do not read back as they were");
    return 0;
}
