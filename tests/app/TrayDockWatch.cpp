#include "tests/app/TrayDockWatch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// A window may vanish between its notification and a question about it (an
// icon of a program that just ended): the question then simply fails, where
// Xlib's own handler would end the whole process.
int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

CTrayDockWatch::~CTrayDockWatch()
{
    Close();
}

void CTrayDockWatch::Close()
{
    if (m_display)
        XCloseDisplay(m_display);
    m_display = nullptr;
}

bool CTrayDockWatch::Open()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        m_error = "cannot open the X display";
        return false;
    }
    XSetErrorHandler(ignoreXError);
    const int screen = DefaultScreen(m_display);
    m_root = RootWindow(m_display, screen);
    char selection[32];
    std::snprintf(selection, sizeof selection, "_NET_SYSTEM_TRAY_S%d", screen);
    m_selectionAtom = XInternAtom(m_display, selection, False);
    m_managerAtom = XInternAtom(m_display, "MANAGER", False);
    m_pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
    // Structure: the tray manager's MANAGER announcement is sent to the root
    // with this mask. Substructure: a top-level window (an icon before it
    // docks) being reparented away from the root.
    XSelectInput(m_display, m_root, StructureNotifyMask | SubstructureNotifyMask);
    XSync(m_display, False);
    return true;
}

bool CTrayDockWatch::waitReadable(Clock::time_point deadline)
{
    XFlush(m_display);
    pollfd descriptor{ConnectionNumber(m_display), POLLIN, 0};
    for (;;) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        // Rounded up: a wait cut short by rounding would only spin.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        const int ready = poll(&descriptor, 1, static_cast<int>(ms));
        if (ready > 0) {
            if (descriptor.revents & (POLLERR | POLLHUP | POLLNVAL)) {
                m_error = "the X connection broke";
                return false;
            }
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            m_error = std::string("poll: ") + std::strerror(errno);
            return false;
        }
    }
}

bool CTrayDockWatch::WaitForTrayHost(pid_t hostPid, Clock::time_point deadline)
{
    m_hostPid = hostPid;
    for (;;) {
        if (XGetSelectionOwner(m_display, m_selectionAtom) != None)
            return true;
        // Whatever arrived (the MANAGER announcement among it, possibly read
        // in during the question above) calls for asking again.
        if (XPending(m_display) > 0) {
            XEvent event;
            while (XPending(m_display) > 0)
                XNextEvent(m_display, &event);
            continue;
        }
        if (!waitReadable(deadline)) {
            if (m_error.empty())
                m_error = "no tray manager appeared";
            return false;
        }
    }
}

void CTrayDockWatch::Discard()
{
    XSync(m_display, True);
}

long CTrayDockWatch::windowPid(unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(m_display, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
        pid = *reinterpret_cast<long*>(data);
    if (data)
        XFree(data);
    return pid;
}

bool CTrayDockWatch::insideTrayHost(unsigned long window)
{
    // Up to the top-level window, which must belong to the tray host: its
    // panel holds one embedding window per icon.
    for (int depth = 0; depth < 64; ++depth) {
        Window root = None;
        Window parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(m_display, window, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        if (parent == m_root)
            return windowPid(window) == m_hostPid;
        if (parent == None)
            return false;
        window = parent;
    }
    return false;
}

std::optional<CTrayDockWatch::Clock::time_point>
CTrayDockWatch::WaitForDock(pid_t pid, Clock::time_point deadline)
{
    Window icon = None;
    for (;;) {
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            const Clock::time_point seen = Clock::now();
            if (event.type == ReparentNotify && event.xreparent.event == m_root) {
                // A root child leaving the root: seen whatever its owner asked
                // for, so no icon can dock unnoticed.
                const Window window = event.xreparent.window;
                if (icon != None || event.xreparent.parent == m_root || windowPid(window) != pid ||
                    !insideTrayHost(event.xreparent.parent))
                    continue;
                icon = window;
                XSelectInput(m_display, icon, StructureNotifyMask);
                // Mapped before the selection above reached the server, its
                // MapNotify went to nobody: the state says so instead.
                XWindowAttributes attributes;
                if (XGetWindowAttributes(m_display, icon, &attributes) &&
                    attributes.map_state != IsUnmapped)
                    return Clock::now();
            } else if (event.type == MapNotify && icon != None && event.xmap.window == icon) {
                return seen;
            } else if (event.type == DestroyNotify && event.xdestroywindow.window == icon) {
                icon = None;
            }
        }
        if (!waitReadable(deadline))
            return std::nullopt;
    }
}
