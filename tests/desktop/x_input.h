// For the window tests: a real pointer and keyboard on the X display, driven through XTest.
#pragma once

#include "desktop/view_script.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <initializer_list>
#include <vector>

struct XInput {
    Display* x = nullptr;

    void move_to(int to_x, int to_y) const
    {
        XTestFakeMotionEvent(x, -1, to_x, to_y, CurrentTime);
        XFlush(x);
        settle(std::chrono::milliseconds(30));
    }
    void button(unsigned number, bool down) const
    {
        XTestFakeButtonEvent(x, number, down ? True : False, CurrentTime);
        XFlush(x);
        settle(std::chrono::milliseconds(30));
    }
    // Presses the keys in order and lets go of them in reverse.
    void keys(std::initializer_list<KeySym> syms) const
    {
        std::vector<unsigned> codes;
        for (const KeySym sym : syms)
            codes.push_back(XKeysymToKeycode(x, sym));
        for (const unsigned code : codes)
            XTestFakeKeyEvent(x, code, True, CurrentTime);
        for (auto it = codes.rbegin(); it != codes.rend(); ++it)
            XTestFakeKeyEvent(x, *it, False, CurrentTime);
        XFlush(x);
    }
};
