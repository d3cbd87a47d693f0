// Whether the screen shows the benchmarks' marker colour (255, 0, 255) anywhere: MIT-SHM reads of
// the whole root window, kept attached between polls so that each costs one copy.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdio>
#include <cstdlib>

class ScreenMarker {
public:
    ScreenMarker()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            give_up("cannot open the display");
        const int screen = DefaultScreen(m_display);
        m_root = RootWindow(m_display, screen);
        if (!XShmQueryExtension(m_display) || DefaultDepth(m_display, screen) != 24)
            give_up("the display needs MIT-SHM and a 24-bit screen");
        m_image = XShmCreateImage(m_display, DefaultVisual(m_display, screen), 24, ZPixmap, nullptr, &m_segment,
            static_cast<unsigned>(DisplayWidth(m_display, screen)), static_cast<unsigned>(DisplayHeight(m_display, screen)));
        m_segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(m_image->bytes_per_line) * m_image->height, IPC_CREAT | 0600);
        m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
        shmctl(m_segment.shmid, IPC_RMID, nullptr);
        m_segment.readOnly = False;
        if (!XShmAttach(m_display, &m_segment))
            give_up("the X server did not attach the shared memory");
    }
    ~ScreenMarker()
    {
        XShmDetach(m_display, &m_segment);
        XDestroyImage(m_image);
        shmdt(m_segment.shmaddr);
        XCloseDisplay(m_display);
    }
    ScreenMarker(const ScreenMarker&) = delete;
    ScreenMarker& operator=(const ScreenMarker&) = delete;

    // A run of at least 16 marker pixels on a row (every second row is looked at).
    bool shown()
    {
        if (!XShmGetImage(m_display, m_root, m_image, 0, 0, AllPlanes))
            give_up("the X server did not hand over the screen");
        for (int y = 0; y < m_image->height; y += 2) {
            const auto* row = reinterpret_cast<const unsigned*>(m_image->data + static_cast<long>(y) * m_image->bytes_per_line);
            int run = 0;
            for (int x = 0; x < m_image->width; ++x) {
                run = (row[x] & 0xffffff) == 0xff00ff ? run + 1 : 0;
                if (run >= 16)
                    return true;
            }
        }
        return false;
    }

private:
    [[noreturn]] static void give_up(const char* why)
    {
        std::fprintf(stderr, "screen marker: %s\n", why);
        std::exit(1);
    }

    Display* m_display = nullptr;
    Window m_root = 0;
    XImage* m_image = nullptr;
    XShmSegmentInfo m_segment {};
};
