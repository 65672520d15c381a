// Shows and hides the program's main window as a user would, for
// tools/measure-scale.sh, and times each from the user's input to the X
// server's MapNotify / UnmapNotify of that window: a double click on the
// tray icon shows it (timed from the second press, where the double click is
// recognised), a click on the window's hide control hides it (timed from
// the release, where a button acts). Input goes through XTest, so the start
// of each timing is the moment the input reaches the server, not the start
// of some other program.
//
//   scale_xtoggle --window <id> --icon <x>,<y> --hide-offset <dx>,<dy>
//                 [--cycles N] [--pause-ms P] [--timeout-ms T]
//
// Prints "cycle show_ms=... hide_ms=..." per cycle. The window must be
// hidden (unmapped) at the start.

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>

namespace {

long long nowNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

void pauseMs(long ms)
{
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

bool pair(const char* text, int& a, int& b)
{
    return std::sscanf(text, "%d,%d", &a, &b) == 2;
}

// Waits for `type` on `window`; the time it was taken off the connection,
// or -1 after the time-out.
long long waitFor(Display* display, Window window, int type, long long deadline)
{
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == type && event.xany.window == window)
                return nowNs();
        }
        const long long left = deadline - nowNs();
        if (left <= 0)
            return -1;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, int(left / 1000000) + 1);
    }
}

void drain(Display* display)
{
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
    }
}

bool isMapped(Display* display, Window window)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state != IsUnmapped;
}

int usage()
{
    std::fprintf(stderr, "usage: scale_xtoggle --window <id> --icon <x>,<y> --hide-offset "
                         "<dx>,<dy> [--cycles N] [--pause-ms P] [--timeout-ms T]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    Window window = 0;
    int iconX = -1, iconY = -1, hideX = -1, hideY = -1;
    long cycles = 3, pause = 500, timeout = 10000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const char* value = argv[i + 1];
        if (option == "--window")
            window = Window(std::strtoul(value, nullptr, 0));
        else if (option == "--icon" && pair(value, iconX, iconY)) {
        } else if (option == "--hide-offset" && pair(value, hideX, hideY)) {
        } else if (option == "--cycles")
            cycles = std::strtol(value, nullptr, 10);
        else if (option == "--pause-ms")
            pause = std::strtol(value, nullptr, 10);
        else if (option == "--timeout-ms")
            timeout = std::strtol(value, nullptr, 10);
        else
            return usage();
    }
    if (argc % 2 == 0 || window == 0 || iconX < 0 || hideX < 0 || cycles < 1 || pause < 0 ||
        timeout < 1)
        return usage();

    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "scale_xtoggle: no X display\n");
        return 1;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        std::fprintf(stderr, "scale_xtoggle: the X server has no XTEST\n");
        return 1;
    }
    XSelectInput(display, window, StructureNotifyMask);
    if (isMapped(display, window)) {
        std::fprintf(stderr, "scale_xtoggle: the window is shown at the start\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);

    for (long cycle = 0; cycle < cycles; ++cycle) {
        XTestFakeMotionEvent(display, -1, iconX, iconY, CurrentTime);
        XFlush(display);
        pauseMs(50);
        drain(display);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        pauseMs(80); // well inside the double-click interval
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        long long start = nowNs();
        XFlush(display);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        const long long shown = waitFor(display, window, MapNotify, start + timeout * 1000000LL);
        if (shown < 0) {
            std::fprintf(stderr, "scale_xtoggle: the window did not show within %ld ms\n", timeout);
            return 1;
        }
        const double showMs = double(shown - start) / 1e6;
        pauseMs(pause);

        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        XTestFakeMotionEvent(display, -1, x + hideX, y + hideY, CurrentTime);
        XFlush(display);
        pauseMs(50);
        drain(display);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        pauseMs(30);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        start = nowNs();
        XFlush(display);
        const long long hidden = waitFor(display, window, UnmapNotify, start + timeout * 1000000LL);
        if (hidden < 0) {
            std::fprintf(stderr, "scale_xtoggle: the window did not hide within %ld ms\n", timeout);
            return 1;
        }
        std::printf("cycle show_ms=%.3f hide_ms=%.3f\n", showMs, double(hidden - start) / 1e6);
        std::fflush(stdout);
        pauseMs(pause);
    }
    XCloseDisplay(display);
    return 0;
}
