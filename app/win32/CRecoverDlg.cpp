/*
 * Runs the main window and serves as the view of both the scan and the recovery session. OnSearch
 * and OnRecover do their work on the window's own thread; the sessions call back to paint, pause
 * and pump messages, so other handlers run nested inside them. Such a handler doesn't end the work
 * itself: it sets stopRequested, m_stopRecovery or m_ended, which the running loop reads at its
 * next check. A recovery may start inside a scan, which then waits until the recovery has
 * returned. The claims a scan collects are kept for later recoveries from the same drive.
 */
#include "app/win32/CRecoverDlg.h"

#include "app/core/RecoverySession.h"
#include "app/core/ScanSession.h"
#include "app/win32/StaticTextFit.h"
#include "ntfs/VolumeReader.h"
#include "os/DriveTable.h"
#include "os/OutputFolder.h"
#include "os/SourceStorage.h"
#include "os/UserLanguage.h"
#include "os/UserRights.h"
#include "os/Utf16.h"
#include "recovery/Recoverer.h"
#include "recovery/ScanRow.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

constexpr UINT kFirstShow = WM_APP + 1;  // the checks of the first show, once the window is up

// The units are copied one to one, which works because wchar_t holds a UTF-16 unit on Windows.
std::wstring Wide(std::string_view utf8) {
    const std::u16string text = os::Utf16::FromUtf8(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string Utf8(std::wstring_view wide) { return os::Utf16::ToUtf8(std::u16string(wide.begin(), wide.end())); }

std::u16string Utf16(std::wstring_view wide) { return std::u16string(wide.begin(), wide.end()); }

std::wstring WindowText(HWND window) {
    // The extra unit is for the terminating null, which GetWindowTextW counts in the buffer size
    // but not in its result. The second resize cuts the string to what was really copied.
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

HFONT ArialFont(int height, int weight, bool italic) {
    return ::CreateFontW(height, 0, 0, 0, weight, italic ? TRUE : FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Arial");
}

}  // namespace

CRecoverDlg::CRecoverDlg(os::DriveTable& drives, bool imagesNamed) : m_drives(drives), m_imagesNamed(imagesNamed) {}

// The dialog owns its fonts, including those StaticTextFit added to the list, and they must stay
// until the controls drawing with them are gone. The first three may still be null if the window
// was never set up. The icon was loaded as shared and is not destroyed here.
CRecoverDlg::~CRecoverDlg() {
    for (HFONT font : {m_fontBold, m_fontTitle, m_fontFooter})
        if (font != nullptr) ::DeleteObject(font);
    for (HFONT font : m_fittedFonts) ::DeleteObject(font);
}

// The icon is loaded first because OnInitDialog hands it to the window. The object travels as the
// creation parameter, and the call returns only after EndDialog.
INT_PTR CRecoverDlg::DoModal(HINSTANCE instance) {
    m_hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(res::kMainIcon), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    return ::DialogBoxParamW(instance, MAKEINTRESOURCEW(res::kMainDialog), nullptr, DialogProc,
                             reinterpret_cast<LPARAM>(this));
}

// Windows sends some messages, such as WM_SETFONT, before WM_INITDIALOG. No object is stored by
// then, so they get FALSE and the default handling. From WM_INITDIALOG on, both the pointer and
// m_hWnd are set before OnMessage runs.
INT_PTR CALLBACK CRecoverDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<CRecoverDlg*>(lParam)->m_hWnd = window;
    }
    auto* dialog = reinterpret_cast<CRecoverDlg*>(::GetWindowLongPtrW(window, DWLP_USER));
    return dialog == nullptr ? FALSE : dialog->OnMessage(message, wParam, lParam);
}

INT_PTR CRecoverDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return OnInitDialog();
        case WM_SHOWWINDOW: OnShowWindow(wParam != 0); return FALSE;
        case kFirstShow: OnFirstShow(); return TRUE;
        // This is one of the few messages whose result a dialog procedure returns directly.
        case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(m_hIcon);
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case res::kSearchButton: OnSearch(); return TRUE;
                case res::kRecoverButton: OnRecover(); return TRUE;
                case res::kDriveBox:
                    if (HIWORD(wParam) == CBN_SELCHANGE) OnDriveSelChange();
                    return TRUE;
                case IDOK:  // Enter in the filter box: the default button, Search
                    OnSearch();
                    return TRUE;
                case IDCANCEL: OnCancel(IDCANCEL); return TRUE;
                default: return FALSE;
            }
        case WM_NOTIFY: {
            const auto* header = reinterpret_cast<const NMHDR*>(lParam);
            // The list reports selection changes by mouse and by keyboard in this way, one
            // notification per changed item, so the count is taken anew each time.
            if (header->idFrom == static_cast<UINT_PTR>(res::kResultList) && header->code == LVN_ITEMCHANGED) {
                const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
                if ((change->uChanged & LVIF_STATE) != 0) OnListClick();
            }
            return FALSE;
        }
        default: return FALSE;
    }
}

BOOL CRecoverDlg::OnInitDialog() {
    m_progress = Item(res::kProgress);
    m_list = Item(res::kResultList);
    m_driveBox = Item(res::kDriveBox);
    ::SetDlgItemTextW(m_hWnd, res::kFilterBox, m_filter.c_str());
    ::SendDlgItemMessageW(m_hWnd, res::kFilterBox, EM_LIMITTEXT, kFilterMaxChars, 0);
    m_langId = os::UserLanguage::DefaultLangId();

    m_fontBold = ArialFont(20, FW_BOLD, false);
    m_fontTitle = ArialFont(25, FW_BOLD, true);
    m_fontFooter = ArialFont(14, FW_NORMAL, true);
    const std::pair<int, HFONT> fonts[] = {
        {res::kDriveLabel, m_fontBold}, {res::kFilterLabel, m_fontBold},  {res::kHeadline, m_fontTitle},
        {res::kStep3Hint, m_fontBold},  {res::kSearchButton, m_fontBold}, {res::kRecoverButton, m_fontBold},
        {res::kFooter, m_fontFooter},   {res::kTotalCount, m_fontBold},   {res::kSelectedCount, m_fontBold},
    };
    for (const auto& [id, font] : fonts) ::SendMessageW(Item(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    // The captions are replaced before the fitting below, which has to work on the words and fonts
    // that will be shown.
    const app::DialogText words = Words();
    if (words.Italian()) {
        for (const auto& [id, text] : app::DialogText::ItalianCaptions()) SetText(id, app::DialogText::Load(text));
        SetText(res::kFooter, words.Footer(Utf8(WindowText(Item(res::kFooter)))));
    }

    // Each static text in the size at which it shows whole, in the language chosen.
    for (const res::DialogControl& control : res::DialogTemplate::Main().controls)
        if (control.id != res::kUnaddressed && control.className == "Static")
            StaticTextFit::Fit(Item(control.id), m_fittedFonts);

    ::SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    ::SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hIcon));

    // Grid lines, headers that can be dragged to reorder, whole rows selected.
    ListView_SetExtendedListViewStyle(m_list, LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    const std::wstring headers[] = {L"", Wide(words.FileNameHeader()), Wide(words.TimeHeader())};
    // Column 0 has no width: it holds the record number out of sight, and OnRecover reads it back
    // from there.
    const int widths[] = {0, 410, 150};
    for (int column = 0; column < 3; ++column) {
        LVCOLUMNW lvColumn{};
        lvColumn.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        lvColumn.fmt = LVCFMT_LEFT;
        lvColumn.cx = widths[column];
        // The structure wants a writable pointer, but inserting a column only reads the text.
        lvColumn.pszText = const_cast<wchar_t*>(headers[column].c_str());
        lvColumn.iSubItem = column;
        ::SendMessageW(m_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&lvColumn));
    }

    FillDriveList();
    if (::SendMessageW(m_driveBox, CB_GETCOUNT, 0, 0) > 0) ::SendMessageW(m_driveBox, CB_SETCURSEL, 0, 0);
    Enable(res::kRecoverButton, false);

    // Keyboard focus in the filter box, its text selected.
    HWND filter = Item(res::kFilterBox);
    ::SetFocus(filter);
    ::SendMessageW(filter, EM_SETSEL, 0, -1);
    return FALSE;  // the focus is set
}

// Each candidate is opened and probed, and only a valid volume gets an entry in the box. The probe
// owns the device, so it ends with each pass of the loop. A device that cannot be opened is passed
// over without a word.
void CRecoverDlg::FillDriveList() {
    for (const os::DriveEntry& entry : m_drives.Entries()) {
        if (entry.kind != os::DriveEntry::kRemovable && entry.kind != os::DriveEntry::kFixed) continue;
        int error = 0;
        std::unique_ptr<os::Device> device = m_drives.OpenDevice(entry.letter, &error);
        if (!device) continue;
        const ntfs::VolumeReader probe(std::move(device));
        if (!probe.valid) {
            // A machine's drive without NTFS is simply not offered; an image the user named is said.
            if (entry.image) m_refused.push_back(Words().Refused(entry.description, 0, probe.status));
            continue;
        }
        // The entry reads like "C:", and SelectedLetter relies on the letter coming first.
        // Inserting at -1 appends without sorting, so the box keeps the order of the drive table.
        const wchar_t text[] = {static_cast<wchar_t>(entry.letter), L':', L'\0'};
        ::SendMessageW(m_driveBox, CB_INSERTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    }
}

void CRecoverDlg::OnShowWindow(bool show) {
    // The window can be shown more than once, but the checks run for the first time only. They are
    // posted, not called, so that showing the window is finished before a message box opens.
    if (show && !m_shown) {
        m_shown = true;
        ::PostMessageW(m_hWnd, kFirstShow, 0, 0);
    }
}

void CRecoverDlg::OnFirstShow() {
    // Named images that were left out come first: they may be why no drive is left.
    for (const auto& image : m_refusedImages)
        m_refused.push_back(Words().Refused(image.path, image.error, image.status));
    // The refused images and the lines FillDriveList stored are joined into one box, one line
    // each, and both lists are emptied so nothing is said twice.
    m_refusedImages.clear();
    if (!m_refused.empty()) {
        std::string text;
        for (const std::string& line : m_refused) text += (text.empty() ? "" : "\n") + line;
        m_refused.clear();
        Message(text);
    }
    // Named images need no rights; the rights only decide which devices could be listed.
    bool destroyed = false;
    if (!m_imagesNamed && !os::UserRights::CanReadRawDevices()) {
        Message(Words().NeedAdmin());
        DestroyWindow();
        destroyed = true;
    }
    // Missing rights lead here as well, so the user then sees both messages and DestroyWindow is
    // called a second time, which changes nothing more.
    if (destroyed || ::SendMessageW(m_driveBox, CB_GETCOUNT, 0, 0) <= 0) {
        Message(Words().NoDrive());
        DestroyWindow();
    }
}

// Ends the dialog for a failed check, and m_closedByCheck later makes the exit code 1. EndDialog
// only marks the dialog for closing; the window stays valid until the running handler has
// returned, so OnFirstShow can still use it after this call.
void CRecoverDlg::DestroyWindow() {
    m_closedByCheck = true;
    m_ended = true;
    ::EndDialog(m_hWnd, IDCANCEL);
}

void CRecoverDlg::OnCancel(int result) {
    // Close and Escape during a recovery stop it after the piece being copied; the window closes
    // once the files before it are settled and reported.
    if (m_recovering) {
        // Only the wish is noted. OnRecover calls this method again with the stored result once
        // m_recovering is false; a value below 0 there means that no close is waiting.
        m_stopRecovery = true;
        m_closeAfterRecovery = result;
        return;
    }
    // A closed window also ends a scan that runs underneath.
    m_ended = true;
    ::EndDialog(m_hWnd, result);
}

// A control that is disabled while it has the focus would leave the keyboard without a target, so
// this is called before disabling. WM_NEXTDLGCTL is used because, unlike SetFocus, it also keeps
// the default button's state right.
void CRecoverDlg::MoveFocusOff(std::initializer_list<int> ids, int to) const {
    const HWND focus = ::GetFocus();
    for (const int id : ids)
        if (focus == Item(id)) ::SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Item(to)), TRUE);
}

void CRecoverDlg::SetText(int id, const std::string& text) const { ::SetDlgItemTextW(m_hWnd, id, Wide(text).c_str()); }

// The search starts after the given index, so -1 includes row 0. With rows 2 and 5 selected the
// calls return 2, 5 and then -1, which ends the loop. The ascending order is what
// RecoverySession::Run expects.
std::vector<int> CRecoverDlg::SelectedRows() const {
    std::vector<int> rows;
    for (int row = -1; (row = static_cast<int>(
                            ::SendMessageW(m_list, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0;)
        rows.push_back(row);
    return rows;
}

std::wstring CRecoverDlg::ItemText(int row, int column) const {
    // An NTFS file name has at most 255 UTF-16 units, so name and terminator fit. The message
    // returns the length without the terminator.
    std::wstring text(300, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    const auto length =
        ::SendMessageW(m_list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Brings the Recover button and the selected count in line with the list. It is called after every
// change to rows or state that could make them stale, and it keeps the button off during a
// recovery whatever is selected.
void CRecoverDlg::OnListClick() {
    const auto selected = static_cast<int>(::SendMessageW(m_list, LVM_GETSELECTEDCOUNT, 0, 0));
    Enable(res::kRecoverButton, !m_recovering && selected > 0);
    SetText(res::kSelectedCount, std::to_string(selected));
}

void CRecoverDlg::OnDriveSelChange() {
    ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    OnListClick();
}

// Returns 0 when nothing is selected or when the entry would not fit the buffer with its
// terminator; callers treat 0 as "no drive".
char CRecoverDlg::SelectedLetter() const {
    const auto selected = ::SendMessageW(m_driveBox, CB_GETCURSEL, 0, 0);
    if (selected < 0) return 0;
    wchar_t text[8] = {};
    if (::SendMessageW(m_driveBox, CB_GETLBTEXTLEN, static_cast<WPARAM>(selected), 0) >= 8) return 0;
    ::SendMessageW(m_driveBox, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
    return static_cast<char>(text[0]);
}

bool CRecoverDlg::Message(const std::string& text, bool withCancel) {
    // The one question, to go on with a folder on the scanned drive, takes the safe answer on Enter.
    const UINT buttons = withCancel ? (MB_OKCANCEL | MB_DEFBUTTON2) : MB_OK;
    return ::MessageBoxW(m_hWnd, Wide(text).c_str(), Wide(app::DialogText::kAppName).c_str(), buttons) == IDOK;
}

void CRecoverDlg::Message(const std::string& text) { Message(text, false); }

// A null pointer stands for something thrown that is not a std::exception, for which there is no
// text to show.
void CRecoverDlg::ReportException(const std::exception* error) {
    if (error == nullptr) {
        Message(std::string(app::DialogText::kApplicationError));
        return;
    }
    const std::string text = dynamic_cast<const std::bad_alloc*>(error) != nullptr
                                 ? Words().Pick("Out of memory.", "Memoria esaurita.")
                                 : std::string(error->what());
    ::MessageBoxW(m_hWnd, Wide(text).c_str(), Wide(app::DialogText::kAppName).c_str(), MB_OK | MB_ICONERROR);
}

void CRecoverDlg::SetProgressPos(int position) {
    // A position outside the range goes to its nearest end.
    const int low = static_cast<int>(::SendMessageW(m_progress, PBM_GETRANGE, TRUE, 0));
    // Both sessions also send 0, at the turn of their count; in the range 1 to 10 it is shown as
    // 1.
    const int high = static_cast<int>(::SendMessageW(m_progress, PBM_GETRANGE, FALSE, 0));
    ::SendMessageW(m_progress, PBM_SETPOS, static_cast<WPARAM>(std::clamp(position, low, high)), 0);
}

// Without an invalidate flag, only areas already marked as changed are painted, here and in the
// child controls.
void CRecoverDlg::PaintPending() { ::RedrawWindow(m_hWnd, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN); }

void CRecoverDlg::Sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Stands in for the dialog's own message loop while a session keeps this thread busy. Any handler
// can run from here, including OnSearch for Stop, OnRecover and OnCancel, so callers must expect
// changed members afterwards.
int CRecoverDlg::PumpPendingMessages() {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) {
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) break;
        // The quit message is posted again because the outer loop still has to see it.
        if (message.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return 0;
        }
        // This call makes Tab, Enter and Escape work as they do in the dialog's own loop; what it
        // handles must not be dispatched again.
        if (!::IsDialogMessageW(m_hWnd, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return m_ended ? 0 : 1;
}

// m_stopRecovery is read after the pump, so a Close taken in this very call already counts.
bool CRecoverDlg::RecoveryGoesOn() {
    PaintPending();
    PumpPendingMessages();
    return !m_stopRecovery;
}

// Null means that the device could not be opened. A volume can also come back without $MFT data,
// with the reason set, so a caller has to test for both. The reason may be null when nobody wants
// the text.
std::unique_ptr<ntfs::VolumeReader> CRecoverDlg::OpenVolume(char letter, std::string* reason) const {
    int error = 0;
    std::unique_ptr<os::Device> device = m_drives.OpenDevice(letter, &error);
    if (!device) {
        if (reason != nullptr) *reason = std::strerror(error);
        return nullptr;
    }
    auto volume = std::make_unique<ntfs::VolumeReader>(std::move(device));
    if (reason != nullptr && volume->mftData == nullptr) *reason = Words().Volume(volume->status);
    return volume;
}

void CRecoverDlg::AddRow(int position, const recovery::ScanRow& row, const std::string& /*toolTip*/) {
    const std::wstring number = std::to_wstring(row.record);
    const std::wstring name(row.name.begin(), row.name.end());
    const std::u16string time16 = recovery::FormatRowTime(row.modifiedLocal);
    const std::wstring time(time16.begin(), time16.end());
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = position;
    item.pszText = const_cast<wchar_t*>(number.c_str());
    // The control's own index is used for the other cells: a recovery during the scan removes
    // rows, so the list can be shorter than position, and the row is then appended at its end.
    const auto at = static_cast<int>(::SendMessageW(m_list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEMW cell{};
    cell.iSubItem = 1;
    cell.pszText = const_cast<wchar_t*>(name.c_str());
    ::SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&cell));
    cell.iSubItem = 2;
    cell.pszText = const_cast<wchar_t*>(time.c_str());
    ::SendMessageW(m_list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&cell));
    // Kept in a member so that an exception, which leaves no outcome, can still be followed by the
    // right total.
    m_found = position + 1;
}

void CRecoverDlg::ShowTotal(int found) { SetText(res::kTotalCount, std::to_string(found)); }

// Undoes what OnSearch changed for the scan, whether it ended normally or by an exception. The
// caption matters most: while it reads Stop, a press of the button cannot start a search.
void CRecoverDlg::EndScan(int found, bool stopped) {
    m_scanning = false;
    ShowTotal(found);
    SetText(res::kSearchButton, Words().Search());
    // A full bar would say the whole drive was searched.
    SetProgressPos(stopped ? 1 : 10);
    PaintPending();
    OnListClick();  // rows selected while the scan ran can be recovered
    Enable(res::kDriveBox, true);
    Enable(res::kFilterBox, true);
}

// One button both starts and stops, and its caption tells which. A press during a scan arrives
// through the pump inside the first call's Run, so this nested call only sets the flag and
// returns; the outer call then ends the scan.
void CRecoverDlg::OnSearch() {
    const app::DialogText words = Words();
    if (app::DialogText::IsStopCaption(Utf8(WindowText(Item(res::kSearchButton))))) {
        stopRequested = true;
        return;
    }
    // Enter while the list has the focus, or a second press before the first one's work: no new scan.
    if (m_scanning || m_recovering) return;

    ::SendMessageW(m_list, LVM_DELETEALLITEMS, 0, 0);
    OnListClick();
    m_filter = WindowText(Item(res::kFilterBox));
    const char letter = SelectedLetter();
    if (letter == 0) {
        Message(words.SelectDrive());
        ::SetFocus(m_driveBox);
        return;
    }

    // Tells the catch blocks whether the controls were already switched over. A failure before
    // that point has nothing to undo.
    bool scanning = false;
    m_found = 0;
    try {
        std::string reason;
        std::unique_ptr<ntfs::VolumeReader> volume = OpenVolume(letter, &reason);
        // Without $MFT's data there is no record count to walk to.
        if (!volume || volume->mftData == nullptr) {
            Message(app::DialogText::Arg(
                app::DialogText::Arg(words.Pick("The drive %1 cannot be read: %2", "L'unità %1 non si può leggere: %2"),
                                     std::string(1, letter) + ":"),
                reason));
            return;
        }
        // Each scan starts with an empty map, and the letter records which drive it describes. The
        // map is a member because recoveries use it after the session and its volume are gone.
        m_claims = std::make_unique<recovery::ClaimMap>();
        m_claimsLetter = letter;
        app::ScanSession session(*volume, Utf16(m_filter), words, m_claims.get());

        SetText(res::kSearchButton, words.Stop());
        // The keys stay with the window: the boxes about to be disabled hand the focus to Stop.
        MoveFocusOff({res::kFilterBox, res::kDriveBox, res::kRecoverButton}, res::kSearchButton);
        Enable(res::kRecoverButton, false);
        Enable(res::kDriveBox, false);
        Enable(res::kFilterBox, false);
        scanning = true;
        m_scanning = true;
        // Cleared before Run, or a Stop from an earlier scan would end this one at its first paced
        // record.
        stopRequested = false;
        ::SendMessageW(m_progress, PBM_SETRANGE, 0, MAKELPARAM(1, 10));

        const app::ScanOutcome outcome = session.Run(*this, stopRequested);
        // Resolve waits until Run has returned and no more claims are being added.
        m_claims->Resolve();
        EndScan(outcome.found, outcome.stopped);
        // After a close the dialog is already ending, so no further boxes are opened on it.
        if (m_ended) return;
        for (const std::string& message : session.EndMessages(outcome)) Message(message);
    } catch (const std::exception& error) {
        ReportException(&error);
        if (scanning) EndScan(m_found, false);
    } catch (...) {
        ReportException(nullptr);
        if (scanning) EndScan(m_found, false);
    }
}

// Disables whatever could start other work, since input is still answered during the copy. The
// focus goes to the list, which stays enabled. m_stopRecovery is reset here and not in
// EndRecovery, because OnRecover still needs it for the report.
void CRecoverDlg::BeginRecovery() {
    m_recovering = true;
    m_stopRecovery = false;
    MoveFocusOff({res::kSearchButton, res::kRecoverButton, res::kDriveBox, res::kFilterBox}, res::kResultList);
    Enable(res::kSearchButton, false);
    Enable(res::kRecoverButton, false);
    Enable(res::kDriveBox, false);
    Enable(res::kFilterBox, false);
}

void CRecoverDlg::EndRecovery() {
    // Must come before OnListClick, which keeps the Recover button off while this is set.
    m_recovering = false;
    Enable(res::kSearchButton, true);
    // A recovery started inside a scan leaves the scan's own state.
    Enable(res::kDriveBox, !m_scanning);
    Enable(res::kFilterBox, !m_scanning);
    OnListClick();
}

// Asks for a folder, warns if it lies on the source drive, copies the selected rows and reports.
// Rows leave the list only after the run, because the items refer to them by index. A scan
// underneath adds none meanwhile, as it is waiting in its pump for this call to return.
void CRecoverDlg::OnRecover() {
    const app::DialogText words = Words();
    const char letter = SelectedLetter();
    if (letter == 0) {
        Message(words.SelectDrive());
        return;
    }
    if (m_recovering) return;

    try {
        std::wstring file = Wide(app::DialogText::kInitialFileName);
        // The buffer is both input and output: it starts with the suggested name, and the dialog
        // writes the chosen path over it. The padding is cut off again below.
        file.resize(32768, L'\0');
        const std::wstring title = Wide(words.SaveTitle());
        OPENFILENAMEW dialog{};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = m_hWnd;
        dialog.lpstrFile = file.data();
        dialog.nMaxFile = static_cast<DWORD>(file.size());
        dialog.lpstrTitle = title.c_str();
        // The current folder stays: named images may be relative to it.
        dialog.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
        if (!::GetSaveFileNameW(&dialog)) return;
        file.resize(std::wcslen(file.c_str()));
        std::string folderPath = app::RecoverySession::TargetFolder(Utf8(file), '\\');
        // "D:" alone is the current folder of D: for Windows; the root is meant.
        if (folderPath.size() == 2 && folderPath[1] == ':') folderPath += '\\';

        int error = 0;
        std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(folderPath, &error);
        if (!folder) {
            Message(app::DialogText::Arg(
                app::DialogText::Arg(
                    words.Pick("The folder %1 cannot be used: %2", "Impossibile usare la cartella %1: %2"), folderPath),
                std::strerror(error)));
            return;
        }
        // Writes that would land on the drive: the folder's volume is the drive, or lies on its disk
        // or on the image.
        const os::DriveEntry* entry = m_drives.Find(letter);
        // The user may still go on with OK, while Cancel or closing the box leaves before anything
        // is written.
        if (entry != nullptr && os::SourceStorage(entry->source).Holds(folder->DeviceId())) {
            if (!Message(words.SameDrive(), true)) return;
        }

        ::SendMessageW(m_progress, PBM_SETRANGE, 0, MAKELPARAM(1, 10));
        // The recoverer opens a volume of its own through this function. The letter is captured by
        // value, so it stays the one chosen at the start.
        recovery::Recoverer recoverer([this, letter] { return OpenVolume(letter, nullptr); }, *folder);
        // Claims describe the clusters of one drive, so those from a scan of another letter are
        // not passed on.
        if (m_claims && m_claimsLetter == letter) recoverer.SetClaims(m_claims.get());
        // The record number is parsed from the hidden column. This happens before BeginRecovery,
        // so a failure here finds no controls to restore.
        std::vector<app::RecoveryItem> items;
        for (const int row : SelectedRows())
            items.push_back({row, std::stoull(Utf8(ItemText(row, 0))), Utf16(ItemText(row, 1))});
        BeginRecovery();
        app::RecoverySession session(recoverer, words);
        const app::RecoverySummary summary = session.Run(items, *this);
        // A Close during the last file's pause closes the window after the report.
        if (summary.leftOut == 0) RecoveryGoesOn();
        EndRecovery();

        // The rows come highest first, so each removal leaves the remaining indexes valid.
        for (const int row : summary.copiedRows) ::SendMessageW(m_list, LVM_DELETEITEM, static_cast<WPARAM>(row), 0);
        SetProgressPos(10);
        // Rows that stay keep their selection, and the count says so.
        OnListClick();
        PaintPending();
        Message(session.Report(summary, folderPath, m_stopRecovery));
    } catch (const std::exception& error) {
        // Set only between BeginRecovery and EndRecovery, so an earlier or later failure doesn't
        // restore the controls needlessly.
        if (m_recovering) EndRecovery();
        ReportException(&error);
    } catch (...) {
        if (m_recovering) EndRecovery();
        ReportException(nullptr);
    }
    // The stored result is reset to -1 before the call. m_recovering is false by now, so OnCancel
    // really closes the window this time.
    if (m_closeAfterRecovery >= 0) OnCancel(std::exchange(m_closeAfterRecovery, -1));
}
