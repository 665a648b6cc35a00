#pragma once

#include "res/DialogControl.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace res {

// A dialog template: the window's frame, its font and its controls in template (and tab) order.
struct DialogTemplate {
    int id;
    unsigned language;
    std::uint32_t style;
    std::uint32_t exStyle;
    int cx;  // client size in dialog units
    int cy;
    std::string_view fontFace;
    int fontPoints;
    std::string_view caption;
    std::span<const DialogControl> controls;

    // Template 102, the main window.
    static const DialogTemplate& Main();

    // The control with `controlId`, or null; kUnaddressed is never found.
    const DialogControl* Find(int controlId) const;
};

}  // namespace res
