/*
 * Holds the main window's layout as compile-time data and finds controls in it by id. The template
 * keeps a view of the control table, and Main hands out a reference to that single template. Both
 * live as long as the program, so a pointer returned by Find stays valid and must not be freed.
 */
#include "res/DialogTemplate.h"

#include "res/ResourceId.h"
#include "res/WindowStyle.h"

namespace res {
namespace {

using namespace style;

// Every row of the table builds on these two bits: a child window that starts visible.
constexpr std::uint32_t kCv = kChild | kVisible;

// Template order is tab order and z-order (first on top).
constexpr DialogControl kMainControls[] = {
    {kFilterLabel, "Static", "Filter: ", 0, kCv | kSsLeft | kGroup, 0, 34, 58, 25, 8},
    {kFilterBox, "Edit", "", 0, kCv | kEsLeft | kEsAutoHScroll | kBorder | kTabStop, 0, 64, 56, 91, 12},
    {kSearchButton, "Button", "Search", 0, kCv | kBsDefPushButton | kTabStop, 0, 241, 55, 50, 14},
    {kRecoverButton, "Button", "Recover", 0, kCv | kBsPushButton | kTabStop, 0, 240, 85, 50, 14},
    {kDriveLabel, "Static", "Driver:", 0, kCv | kSsLeft | kGroup, 0, 34, 31, 25, 8},
    {kDriveBox, "ComboBox", "", 0, kCv | kCbsDropDownList | kCbsSort | kVScroll | kTabStop, 0, 65, 30, 49, 85},
    {kResultList, "SysListView32", "", 0, kCv | kLvsReport | kLvsAutoArrange | kBorder | kTabStop, 0, 12, 120, 279,
     149},
    {kUnaddressed, "Button", "", 0, kCv | kBsGroupBox, 0, 7, 20, 290, 28},
    {kUnaddressed, "Static", "", kStep1Marker, kCv | kSsBitmap, kExTransparent, 11, 27, 18, 17},
    {kUnaddressed, "Button", "", 0, kCv | kBsGroupBox, 0, 7, 47, 290, 30},
    {kUnaddressed, "Static", "", kStep2Marker, kCv | kSsBitmap, 0, 11, 56, 18, 17},
    {kUnaddressed, "Button", "", 0, kCv | kBsGroupBox, 0, 7, 76, 290, 198},
    {kUnaddressed, "Static", "", kStep3Marker, kCv | kSsBitmap, 0, 11, 84, 18, 17},
    {kHeadline, "Static", "Recovers your lost files in just three simple steps!!!", 0, kCv | kSsCenter | kGroup, 0, 7,
     3, 290, 16},
    {kStep1Hint, "Static", "Select the Partition or Drive based on NTFS Filesystem to retrieve deleted files.", 0,
     kCv | kSsLeft | kGroup, 0, 118, 29, 172, 15},
    {kStep2Hint, "Static", "You can use wildcards. The search can may take few minutes.", 0, kCv | kSsLeft | kGroup, 0,
     158, 53, 80, 23},
    {kStep3Hint, "Static",
     "Select the deleted files from the list (multiselect with LEFT MOUSE BUTTON and CTRL or SHIFT).", 0,
     kCv | kSsLeft | kGroup, 0, 32, 84, 197, 16},
    {kFooter, "Static", "Reads the drive, never writes to it.", 0, kCv | kSsLeft | kGroup, 0, 7, 278, 121, 8},
    {kTotalLabel, "Static", "Total Files:", 0, kCv | kSsLeft | kGroup, 0, 15, 106, 40, 8},
    {kTotalCount, "Static", "0", 0, kCv | kSsLeft | kGroup, 0, 59, 106, 32, 8},
    {kSelectedLabel, "Static", "Selected Files:", 0, kCv | kSsLeft | kGroup, 0, 95, 106, 54, 8},
    {kSelectedCount, "Static", "0", 0, kCv | kSsLeft | kGroup, 0, 154, 106, 39, 8},
    {kProgress, "msctls_progress32", "", 0, kCv | kBorder, 0, 197, 106, 91, 10},
    {kUnaddressed, "Button", "", 0, kCv | kBsGroupBox, 0, 11, 100, 281, 18},
};

// The values are matched to the struct's fields by position, so a field added or moved there must
// be added or moved here too. The two bare numbers are the width and height in dialog units, and
// the last entry becomes a span that refers to the table without copying it.
constexpr DialogTemplate kMain{
    kMainDialog,
    kLanguageEnglishUs,
    kPopup | kVisible | kCaption | kSysMenu | kDsModalFrame | kDs3dLook | kDsCenter,
    kExAppWindow,
    304,
    289,
    "Arial",
    12,
    "Vantreo",
    kMainControls,
};

}  // namespace

const DialogTemplate& DialogTemplate::Main() { return kMain; }

const DialogControl* DialogTemplate::Find(int controlId) const {
    // Several frames and markers share this id, so a search for it would yield whichever of them
    // comes first.
    if (controlId == kUnaddressed) return nullptr;
    // A plain scan from the top is enough for so short a table. The first match wins, so each
    // addressed control needs an id of its own.
    for (const DialogControl& control : controls)
        if (control.id == controlId) return &control;
    return nullptr;
}

}  // namespace res
