/*
 * Measures a static's wrapped text against its client area and, on overflow, sets ever smaller
 * fonts on the control until one passes or the floor is reached.
 */
#include "app/win32/StaticTextFit.h"

#include <string>

namespace {

std::wstring TextOf(HWND control) {
    // The reported length excludes the terminating null, hence the extra character, which the
    // resize below drops again.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

}  // namespace

bool StaticTextFit::Fits(HWND control, HFONT font) {
    RECT room;
    ::GetClientRect(control, &room);
    const std::wstring text = TextOf(control);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, font);
    // Width is the input and DrawText extends the height; a single word too long to wrap widens
    // the rectangle instead, so both get compared.
    RECT needed{0, 0, room.right, 0};
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    const UINT centre = (style & SS_TYPEMASK) == SS_CENTER ? DT_CENTER : 0;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &needed,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | centre);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return needed.right - needed.left <= room.right && needed.bottom - needed.top <= room.bottom;
}

bool StaticTextFit::Fit(HWND control, std::vector<HFONT>& made) {
    auto font = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    if (font == nullptr) font = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    if (TextOf(control).empty() || Fits(control, font)) return true;
    LOGFONTW look{};
    ::GetObjectW(font, sizeof look, &look);
    // The height as a cell height in pixels, whichever way the font was asked for.
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    // Positive lfHeight means cell height, like tmHeight: a 16-pixel font tries 15 down to 8, one
    // already at 8 tries none.
    for (int pixels = metrics.tmHeight - 1; pixels >= kSmallest; --pixels) {
        look.lfHeight = pixels;
        HFONT smaller = ::CreateFontIndirectW(&look);
        if (smaller == nullptr) return false;
        // Rejected sizes stay listed too; after a failure the control still uses the last one.
        made.push_back(smaller);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(smaller), FALSE);
        if (Fits(control, smaller)) return true;
    }
    return false;
}
