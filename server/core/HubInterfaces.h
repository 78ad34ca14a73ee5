// What the hub's connection handling asks of the windows around it. The console window
// implements OperatorConsole, the access-list window AccessPolicy; tests supply fakes.
// Every text is Windows-1251 bytes.
#pragma once

#include "Connection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace murmelo::hub {

class OperatorConsole {
public:
    virtual ~OperatorConsole() = default;

    // Appends a time-stamped line to the log while logging is on.
    virtual void Log(std::string_view text) = 0;
    // The read-only status fields.
    virtual void statusState(std::string_view text) = 0;
    virtual void statusClnNum(std::string_view text) = 0;
    virtual void statusIPCln(std::string_view text) = 0;

    // The connected-nick box cbBanIP: entries are nicks with their connection attached.
    // Appends an entry and selects it.
    virtual void cbBanIPAppend(std::string_view nick, platform::ConnectionHandle connection) = 0;
    // Removes the entry attached to this connection, if any. Removal by connection rather
    // than by text: a nick can change after registration, and the text of another live
    // client's entry may then match.
    virtual void cbBanIPRemove(const platform::Connection& connection) = 0;
    // Selects the first entry; nothing when the box is empty.
    virtual void cbBanIPSelectFirst() = 0;
    // Sets the text of the entry attached to this connection, if any: its nick changed.
    // A console without a nick box has nothing to follow.
    virtual void cbBanIPRename(const platform::Connection& /*connection*/,
                               std::string_view /*nick*/) {}
};

class AccessPolicy {
public:
    virtual ~AccessPolicy() = default;

    // "Запрет подключений": connections restricted to the allow list.
    virtual bool cbRejectConn() const = 0;
    // "Анти-флуд".
    virtual bool cbAntiFlood() const = 0;
    // Position of the address in the list (without regard to letter case), or -1.
    virtual int IndexOfBanned(std::string_view address) const = 0;
    virtual int IndexOfAllowed(std::string_view address) const = 0;
    // Adds the address to the ban list; an empty or already listed address is left out.
    virtual void AddBanned(std::string_view address) = 0;
};

// Milliseconds on a clock that never steps back; the flood guard, the registration time
// and the request interval are measured on it.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t nowMs() const = 0;
    // Blocks the thread for this long: no event is handled meanwhile. The stop's farewell
    // pause waits on it.
    virtual void sleepMs(int ms) = 0;
};

} // namespace murmelo::hub
