/*
 * Prepares the process for the main dialog, collects the drives to offer, shows the dialog until
 * it closes and then keeps the exit code.
 */
#include "app/win32/CRecoverApp.h"

#include "app/core/DriveSetup.h"
#include "app/win32/CRecoverDlg.h"
#include "os/DriveTable.h"
#include "os/Utf16.h"

#include <commctrl.h>
#include <shellapi.h>

#include <string>
#include <vector>

bool CRecoverApp::InitInstance() {
    // A removable drive without a medium is passed over without a system error box.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // The list view and progress bar classes must be registered before a dialog that contains them
    // is created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);

    std::vector<std::string> images;
    int count = 0;
    if (LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        // Argument 0 is the program itself.
        for (int i = 1; i < count; ++i) {
            const std::wstring_view argument(arguments[i]);
            images.push_back(os::Utf16::ToUtf8(std::u16string(argument.begin(), argument.end())));
        }
        ::LocalFree(arguments);
    }

    os::DriveTable drives;
    const auto refused = app::DriveSetup::AddDrives(drives, images);
    // The table is declared before the dialog, which keeps a reference to it. Named images count
    // even when all were refused, so the rights check is skipped then too.
    CRecoverDlg dialog(drives, !images.empty());
    for (const auto& image : refused) dialog.NoteRefusedImage(image);
    dialog.DoModal(instance_);
    if (dialog.ClosedByCheck()) exitCode_ = 1;
    return false;
}
