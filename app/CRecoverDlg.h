#pragma once

#include "app/core/DialogText.h"
#include "app/core/RecoveryView.h"
#include "app/core/ScanSession.h"
#include "app/core/ScanView.h"
#include "ntfs/VolumeReader.h"
#include "recovery/ClaimMap.h"
#include "recovery/Recoverer.h"

#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class CResultList;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace app {
class DialogServices;
}
namespace ntfs {
class VolumeReader;
}
namespace os {
class DriveTable;
}

// The main window: the three steps (drive, filter and search, select and recover) on dialog
// template 102. It owns every control and all visible state; the scan and the recovery run in
// its button handlers on the one GUI thread.
class CRecoverDlg : public QDialog, private app::ScanView, private app::RecoveryView {
    Q_OBJECT
public:
    // Builds the window from its template and initialises it (OnInitDialog). `imagesNamed`:
    // the user named image files, so the rights test at first show does not apply.
    CRecoverDlg(os::DriveTable& drives, app::DialogServices& services, bool imagesNamed = false,
                QWidget* parent = nullptr);
    ~CRecoverDlg() override;

    // Message-map handlers.
    void OnPaint();
    QIcon OnQueryDragIcon() const;
    void OnSearch();
    void OnRecover();
    void OnDriveSelChange();
    void OnShowWindow(bool show, int status);
    void OnListClick();

    // Moves the filter text and attaches the control members; false when the text out of the
    // box fails its length check.
    bool DoDataExchange(bool saveAndValidate);

    // The control with a template id, or null.
    QWidget* GetDlgItem(int id) const;

    // A named image that is not offered, and why (an errno of DriveTable::AddImage or of opening
    // it, else the state of its volume); said in a message at first show.
    void NoteRefusedImage(const QString& path, int error, ntfs::VolumeStatus status = ntfs::VolumeStatus::Ready);

    // True when a first-show check closed the window.
    bool ClosedByCheck() const { return m_closedByCheck; }

    // Set by a press of Stop; read by the running scan.
    static inline bool stopRequested = false;

    static constexpr int kFilterMaxChars = 30;
    static constexpr int kRowLimit = app::ScanSession::kRowLimit;

signals:
    void ShowWindow(bool show, int status);
    void Paint();

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

public slots:
    void done(int result) override;

private:
    bool OnInitDialog();
    void MessageMap();
    void FillDriveList();
    // Links labels to their controls and names the controls no label names.
    void NameForAssistiveTools();
    // The scan's and the recovery's view of the window.
    void AddRow(int position, const recovery::ScanRow& row, const std::string& toolTip) override;
    void ShowTotal(int found) override;
    void Sleep(std::chrono::milliseconds duration) override;
    void Message(const std::string& text) override;
    int PumpPendingMessages() override;
    void PaintPending() override;
    // During a recovery: paints what changed and answers the input waiting; false once Close or
    // Escape asked to stop.
    bool RecoveryGoesOn() override;
    // Disables what would start other work while files are copied, and enables it again.
    void BeginRecovery();
    void EndRecovery();
    void DestroyWindow();

    void AddRow(int position, std::uint64_t record, const std::u16string& name, std::uint64_t modifiedLocal,
                const QString& toolTip);
    void EndScan(int found, bool stopped = false);
    void SetProgressPos(int position) override;
    void UpdateDriveToolTip();
    bool Message(const QString& text, bool withCancel = false);
    void ReportException(const std::exception* error);
    std::unique_ptr<ntfs::VolumeReader> OpenVolume(char letter, QString* reason) const;
    app::DialogText Words() const;
    QString Text(int id, const char* english) const;
    QString Text(const char* english, const char* italian) const;

    os::DriveTable& m_drives;
    app::DialogServices& m_services;
    bool m_imagesNamed;
    std::vector<std::pair<int, QWidget*>> m_controls;

    QFont m_fontBold;
    QFont m_fontTitle;
    QFont m_fontFooter;
    std::uint16_t m_langId = 0;
    QProgressBar* m_progress = nullptr;
    CResultList* m_list = nullptr;
    QComboBox* m_driveBox = nullptr;
    QString m_filter;
    QIcon m_hIcon;

    QLineEdit* m_filterBox = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_recover = nullptr;
    QLabel* m_totalCount = nullptr;
    QLabel* m_selectedCount = nullptr;

    QString m_recordName;   // a record number's cell, as assistive tools name it
    QStringList m_refused;  // one line per named image not offered
    bool m_ended = false;
    bool m_closedByCheck = false;
    bool m_scanning = false;
    int m_found = 0;  // rows the running scan has listed
    bool m_recovering = false;
    bool m_stopRecovery = false;
    int m_closeAfterRecovery = -1;  // the result a Close or Escape during a recovery asked for
    // Clusters the last scan's deleted files claim, and the drive it read; a recovery from that
    // drive zeroes what a later deleted file took.
    std::unique_ptr<recovery::ClaimMap> m_claims;
    char m_claimsLetter = 0;
};
