// What the tests of every module share: the process's one application object, bounded
// waits on the event loop, a free port, Windows-1251 bytes of a text, and bytes made
// readable for a failure message.
#pragma once

#include <QAnyStringView>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class QApplication;

namespace murmelo::testing {

// The one application object of the test process, made on first use (so that listing the
// tests needs no display) and kept until the process ends. Without a platform named in
// QT_QPA_PLATFORM it draws offscreen, and no window reaches the session bus of whoever
// runs the tests. The process gets XDG configuration, data, cache, state and runtime
// folders and a desk profile (USERPROFILE) of its own, so that nothing it keeps lands in
// the user's. `name`, when given,
// becomes the application's name, the one its message boxes carry.
QApplication& EnsureApp(const char* name = nullptr);

// Runs the event loop until the condition holds; false when the bound passed first. The
// bound only guards against a fault that would otherwise hang the test.
bool WaitFor(const std::function<bool()>& condition, int boundMs = 10000);
// Lets every event that is already due run (queued calls, timers of 0 ms).
void Drain();

// A port that nobody listened on at the moment of asking.
int FreePort();
// Starts a connect of the raw non-blocking socket fd to 127.0.0.1:port, so that nothing of
// this process's event loop needs to run for it to complete.
void StartLoopbackConnect(int fd, int port);

// The Windows-1251 bytes of a text (UTF-8 when given as char), as the protocol and the files
// hold them; a character the code page lacks fails the test.
std::string Cp1251(QAnyStringView text);

// Bytes as a failure message shows them: printable ASCII as it is, CR as \r, every other
// byte as \xNN; past `most` bytes, "..." instead of the rest.
std::string Printable(std::string_view bytes, std::size_t most = std::string_view::npos);

} // namespace murmelo::testing
