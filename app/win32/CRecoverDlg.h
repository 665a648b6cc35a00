#pragma once

#include "app/core/DialogText.h"
#include "app/core/DriveSetup.h"
#include "app/core/RecoveryView.h"
#include "app/core/ScanView.h"
#include "recovery/ClaimMap.h"

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ntfs {
class VolumeReader;
}
namespace os {
class DriveTable;
}

// The main window on Windows: dialog template 102 from the program's resources, with the
// three steps (drive, filter and search, select and recover). The scan and the recovery run in
// its button handlers on the one GUI thread; what they decide is the dialog core's.
class CRecoverDlg final : private app::ScanView, private app::RecoveryView {
public:
    // `imagesNamed`: the user named image files, so the rights test at first show does not apply.
    CRecoverDlg(os::DriveTable& drives, bool imagesNamed);
    ~CRecoverDlg() override;

    // A named image that is not offered, and why; said at first show.
    void NoteRefusedImage(const app::DriveSetup::RefusedImage& image) { m_refusedImages.push_back(image); }

    // Shows the dialog modally; returns when it closed.
    INT_PTR DoModal(HINSTANCE instance);

    // True when a first-show check closed the window.
    bool ClosedByCheck() const { return m_closedByCheck; }

    // Set by a press of Stop; read by the running scan.
    static inline bool stopRequested = false;

    static constexpr int kFilterMaxChars = 30;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void FillDriveList();
    void OnShowWindow(bool show);
    void OnFirstShow();
    void OnSearch();
    void OnRecover();
    void OnListClick();
    void OnDriveSelChange();
    void OnCancel(int result);
    void DestroyWindow();

    // The scan's and the recovery's view of the window.
    void AddRow(int position, const recovery::ScanRow& row, const std::string& toolTip) override;
    void ShowTotal(int found) override;
    void SetProgressPos(int position) override;
    void PaintPending() override;
    void Sleep(std::chrono::milliseconds duration) override;
    int PumpPendingMessages() override;
    void Message(const std::string& text) override;
    bool RecoveryGoesOn() override;

    bool Message(const std::string& text, bool withCancel);
    void ReportException(const std::exception* error);
    void EndScan(int found, bool stopped);
    void BeginRecovery();
    void EndRecovery();
    std::unique_ptr<ntfs::VolumeReader> OpenVolume(char letter, std::string* reason) const;
    // The letter of the drive box's selected entry, or 0.
    char SelectedLetter() const;
    std::vector<int> SelectedRows() const;
    std::wstring ItemText(int row, int column) const;

    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    void SetText(int id, const std::string& text) const;
    // A control about to be disabled that has the keyboard focus hands it to `to`.
    void MoveFocusOff(std::initializer_list<int> ids, int to) const;
    void Enable(int id, bool enable) const { ::EnableWindow(Item(id), enable ? TRUE : FALSE); }
    app::DialogText Words() const { return app::DialogText(m_langId); }

    os::DriveTable& m_drives;
    bool m_imagesNamed;
    HWND m_hWnd = nullptr;
    HFONT m_fontBold = nullptr;
    HFONT m_fontTitle = nullptr;
    HFONT m_fontFooter = nullptr;
    std::vector<HFONT> m_fittedFonts;  // smaller fonts for texts that would not show whole
    std::uint16_t m_langId = 0;
    HWND m_progress = nullptr;
    HWND m_list = nullptr;
    HWND m_driveBox = nullptr;
    std::wstring m_filter = L"*.*";
    HICON m_hIcon = nullptr;

    std::vector<std::string> m_refused;  // one line per named image not offered
    std::vector<app::DriveSetup::RefusedImage> m_refusedImages;
    bool m_shown = false;
    bool m_ended = false;
    bool m_closedByCheck = false;
    bool m_scanning = false;
    bool m_recovering = false;
    bool m_stopRecovery = false;
    int m_closeAfterRecovery = -1;
    int m_found = 0;
    std::unique_ptr<recovery::ClaimMap> m_claims;
    char m_claimsLetter = 0;
};
