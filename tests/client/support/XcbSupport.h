// What the desk's tests on a real X server share: atoms by name, and the client messages a
// connection has received, as a window manager or a tray manager reads them.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace murmelo::desk::testing {

// XCB_ATOM_NONE when the server did not answer.
inline xcb_atom_t InternAtom(xcb_connection_t* conn, const char* name) {
    const auto cookie =
        xcb_intern_atom(conn, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(conn, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Hands every client message that has come to `seen`; other events are dropped.
template <typename Seen> void ReadClientMessages(xcb_connection_t* conn, Seen seen) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn)) {
        if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE)
            seen(*reinterpret_cast<const xcb_client_message_event_t*>(event));
        std::free(event);
    }
}

} // namespace murmelo::desk::testing
