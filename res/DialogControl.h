#pragma once

#include <cstdint>
#include <string_view>

namespace res {

// One control of a dialog template. Positions are in dialog units.
struct DialogControl {
    int id;
    std::string_view className;  // "Static", "Edit", "Button", "ComboBox", "SysListView32", "msctls_progress32"
    std::string_view text;       // template caption, UTF-8
    int bitmap;                  // bitmap resource shown by an SS_BITMAP static, else 0
    std::uint32_t style;
    std::uint32_t exStyle;
    int x;
    int y;
    int cx;
    int cy;
};

}  // namespace res
