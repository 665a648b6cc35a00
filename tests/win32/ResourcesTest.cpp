// What Windows makes of the program's compiled resources: dialog 102 laid out as the template
// says, in dialog units; the string tables in both languages; the icon and the step markers.
#include "app/core/DialogText.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"
#include "res/StringTable.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), bytes, nullptr, nullptr);
    return out;
}

INT_PTR CALLBACK Quiet(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG ? TRUE : FALSE; }

class ResourcesTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        ::InitCommonControlsEx(&controls);
    }
    void SetUp() override {
        dialog = ::CreateDialogParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(res::kMainDialog), nullptr, Quiet, 0);
        ASSERT_NE(dialog, nullptr) << ::GetLastError();
    }
    void TearDown() override { ::DestroyWindow(dialog); }

    // A rectangle of the template in the dialog's pixels: the place and the size each converted,
    // as the dialog manager does.
    RECT Pixels(int x, int y, int cx, int cy) const {
        RECT r{x, y, cx, cy};
        ::MapDialogRect(dialog, &r);
        return RECT{r.left, r.top, r.left + r.right, r.top + r.bottom};
    }
    // Where a control lies in the dialog's client area.
    RECT Placed(HWND control) const {
        RECT r;
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&r), 2);
        return r;
    }

    HWND dialog = nullptr;
};

void ExpectRect(const RECT& actual, const RECT& expected, int id) {
    EXPECT_EQ(actual.left, expected.left) << id;
    EXPECT_EQ(actual.top, expected.top) << id;
    EXPECT_EQ(actual.right, expected.right) << id;
    EXPECT_EQ(actual.bottom, expected.bottom) << id;
}

TEST_F(ResourcesTest, DialogFollowsTheTemplate) {
    const res::DialogTemplate& t = res::DialogTemplate::Main();
    RECT client;
    ::GetClientRect(dialog, &client);
    ExpectRect(client, Pixels(0, 0, t.cx, t.cy), t.id);
    wchar_t caption[64] = {};
    ::GetWindowTextW(dialog, caption, 64);
    EXPECT_EQ(Utf8(caption, -1), std::string(t.caption) + '\0');
    EXPECT_EQ(static_cast<std::uint32_t>(::GetWindowLongW(dialog, GWL_EXSTYLE)) & t.exStyle, t.exStyle);

    HWND previous = nullptr;
    for (const res::DialogControl& c : t.controls) {
        if (c.id == res::kUnaddressed) continue;
        HWND control = ::GetDlgItem(dialog, c.id);
        ASSERT_NE(control, nullptr) << c.id;
        // The drop-down box's window is its closed part; the template gives its size open.
        if (c.id == res::kDriveBox) {
            RECT dropped;
            ::SendMessageW(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            const RECT expected = Pixels(c.x, c.y, c.cx, c.cy);
            // Wine fits whole items into the open list, so the height may come out below.
            EXPECT_LE(dropped.bottom - dropped.top, expected.bottom - expected.top);
            EXPECT_GT(dropped.bottom - dropped.top, (expected.bottom - expected.top) * 3 / 4);
            EXPECT_EQ(dropped.right - dropped.left, expected.right - expected.left);
            EXPECT_EQ(Placed(control).left, expected.left);
            EXPECT_EQ(Placed(control).top, expected.top);
        } else {
            ExpectRect(Placed(control), Pixels(c.x, c.y, c.cx, c.cy), c.id);
        }
        wchar_t text[256] = {};
        const int length = ::GetWindowTextW(control, text, 256);
        if (c.className == "Static" || c.className == "Button") {
            EXPECT_EQ(Utf8(text, length), c.text) << c.id;
        }
        // Template order is tab order: each addressed control comes after the one before it.
        if (previous != nullptr) {
            bool after = false;
            for (HWND w = ::GetWindow(previous, GW_HWNDNEXT); w != nullptr && !after; w = ::GetWindow(w, GW_HWNDNEXT))
                after = w == control;
            EXPECT_TRUE(after) << c.id;
        }
        previous = control;
    }
}

// One string of a string-table block in one language, as the resource holds it.
std::string TableString(int id, WORD language) {
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC found = ::FindResourceExW(module, MAKEINTRESOURCEW(6), MAKEINTRESOURCEW(id / 16 + 1), language);
    if (found == nullptr) return "<no block>";
    const auto* at = static_cast<const WCHAR*>(::LockResource(::LoadResource(module, found)));
    for (int i = 0; i < id % 16; ++i) at += 1 + *at;
    return Utf8(at + 1, *at);
}

TEST_F(ResourcesTest, StringTablesInItalianAndEnglish) {
    const WORD italian = MAKELANGID(LANG_ITALIAN, SUBLANG_ITALIAN);
    const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    for (int id = 1; id <= 23; ++id) {
        EXPECT_EQ(TableString(id, italian), res::StringTable::Load(id)) << id;
        EXPECT_EQ(TableString(id, english), app::DialogText::English(id)) << id;
    }
}

TEST_F(ResourcesTest, IconAndStepMarkers) {
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    for (const int size : {16, 32}) {
        HANDLE icon = ::LoadImageW(module, MAKEINTRESOURCEW(res::kMainIcon), IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon != nullptr) ::DestroyIcon(static_cast<HICON>(icon));
    }
    for (const int id : {res::kStep1Marker, res::kStep2Marker, res::kStep3Marker}) {
        auto* bitmap = static_cast<HBITMAP>(::LoadImageW(module, MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, 0));
        ASSERT_NE(bitmap, nullptr) << id;
        BITMAP info{};
        ::GetObjectW(bitmap, sizeof info, &info);
        EXPECT_EQ(info.bmWidth, 40) << id;
        EXPECT_EQ(info.bmHeight, 38) << id;
        ::DeleteObject(bitmap);
    }
}

}  // namespace
