#pragma once

#include <windows.h>

#include <vector>

// Makes a static text fit the rectangle the template gives it, as the Qt window does: the
// template's rectangles were drawn for the dialog's own font, and the bolder and larger fonts
// some statics get, and the Italian texts, need more room than that in places. Such a text takes
// the largest font height below its own at which every line shows whole.
class StaticTextFit {
public:
    // True when the static's text, word-wrapped as a static draws it in `font`, lies inside it.
    static bool Fits(HWND control, HFONT font);
    // Lowers the static's font a pixel at a time until its text fits (never below kSmallest
    // pixels). A font made for it is added to `made`, which the caller deletes with the window.
    static bool Fit(HWND control, std::vector<HFONT>& made);

    static constexpr int kSmallest = 8;
};
