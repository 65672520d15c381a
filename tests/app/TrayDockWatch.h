#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

struct _XDisplay;

// Learns from the X server's own notifications when a program's tray icon has
// docked: the icon's window leaves the root for a window of the tray host and
// is mapped there. Nothing is polled, so the watcher takes no CPU from the
// program it times. Kept free of Qt: Xlib's macros (None, Bool, Status...)
// clash with Qt's headers.
class CTrayDockWatch
{
public:
    using Clock = std::chrono::steady_clock;

    CTrayDockWatch() = default;
    ~CTrayDockWatch();
    CTrayDockWatch(const CTrayDockWatch&) = delete;
    CTrayDockWatch& operator=(const CTrayDockWatch&) = delete;

    // Connects to the display named by $DISPLAY and starts following the
    // root window's children.
    bool Open();
    void Close();
    // Waits until a tray manager owns the default screen's tray selection,
    // and takes the process that owns it for the tray host. hostPid is the
    // tray host's process.
    bool WaitForTrayHost(pid_t hostPid, Clock::time_point deadline);
    // Drops the notifications queued so far (left by earlier launches), so
    // that the next wait starts from the server's present state.
    void Discard();
    // The moment a window of process pid was seen reparented into the tray
    // host and mapped; nothing when the deadline passed first.
    std::optional<Clock::time_point> WaitForDock(pid_t pid, Clock::time_point deadline);

    const std::string& ErrorText() const { return m_error; }

private:
    // Blocks until the connection has something to read or the deadline
    // passes; false on the deadline or a broken connection.
    bool waitReadable(Clock::time_point deadline);
    long windowPid(unsigned long window);
    bool insideTrayHost(unsigned long window);

    _XDisplay* m_display = nullptr;
    unsigned long m_root = 0;
    unsigned long m_pidAtom = 0;
    unsigned long m_selectionAtom = 0;
    unsigned long m_managerAtom = 0;
    pid_t m_hostPid = 0;
    std::string m_error;
};
