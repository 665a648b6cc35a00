#include "app/CRecoverDlg.h"

#include "app/CResultList.h"
#include "app/CellFont.h"
#include "app/DialogBuilder.h"
#include "app/DialogServices.h"
#include "app/QtText.h"
#include "app/TextFit.h"
#include "app/UiText.h"
#include "app/core/DialogText.h"
#include "app/core/RecoverySession.h"
#include "app/core/ScanSession.h"
#include "ntfs/VolumeReader.h"
#include "os/DriveTable.h"
#include "os/OutputFolder.h"
#include "os/SourceStorage.h"
#include "os/UserLanguage.h"
#include "recovery/Recoverer.h"
#include "recovery/ScanRow.h"
#include "res/ArtPainter.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kSmIconSize = 32;  // the large icon's size, as the minimised window draws it

QString Q(const std::string& text) { return app::QtText::FromUtf8(text); }

}  // namespace

CRecoverDlg::CRecoverDlg(os::DriveTable& drives, app::DialogServices& services, bool imagesNamed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_drives(drives),
      m_services(services),
      m_imagesNamed(imagesNamed),
      m_filter(QStringLiteral("*.*")),
      m_hIcon(res::ArtPainter::MainIcon()) {
    // The order matters: GetDlgItem searches m_controls, OnInitDialog uses the members assigned
    // here, and MessageMap needs m_list and m_driveBox, which are attached only by the
    // DoDataExchange call inside OnInitDialog.
    m_controls = app::DialogBuilder::Build(res::DialogTemplate::Main(), *this);
    m_filterBox = qobject_cast<QLineEdit*>(GetDlgItem(res::kFilterBox));
    m_search = qobject_cast<QPushButton*>(GetDlgItem(res::kSearchButton));
    m_recover = qobject_cast<QPushButton*>(GetDlgItem(res::kRecoverButton));
    m_totalCount = qobject_cast<QLabel*>(GetDlgItem(res::kTotalCount));
    m_selectedCount = qobject_cast<QLabel*>(GetDlgItem(res::kSelectedCount));
    OnInitDialog();
    MessageMap();
}

CRecoverDlg::~CRecoverDlg() = default;

void CRecoverDlg::MessageMap() {
    // Must stay a direct connection: OnPaint opens a QPainter on the window, which Qt allows only
    // while paintEvent is running.
    connect(this, &CRecoverDlg::Paint, this, &CRecoverDlg::OnPaint);
    // The drag icon has no query of its own here: the window manager takes the window icon.
    connect(m_search, &QPushButton::clicked, this, &CRecoverDlg::OnSearch);
    connect(m_recover, &QPushButton::clicked, this, &CRecoverDlg::OnRecover);
    // activated comes only from the user's own choice, not from setCurrentIndex. It also comes
    // when the same drive is picked again, which then empties the list too.
    connect(m_driveBox, &QComboBox::activated, this, &CRecoverDlg::OnDriveSelChange);
    // Queued, so that the checks and their messages come once the window is up.
    connect(this, &CRecoverDlg::ShowWindow, this, &CRecoverDlg::OnShowWindow, Qt::QueuedConnection);
    connect(m_list, &CResultList::Click, this, &CRecoverDlg::OnListClick);
    // Whatever changes the selection (keys, Ctrl+A, a click) updates the count and Recover.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CRecoverDlg::OnListClick);

    // Beyond the message map: which device or image stands behind the shown letter.
    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &CRecoverDlg::UpdateDriveToolTip);
}

// Looks an id up by a walk through the controls; the first match wins. Controls that carry
// kUnaddressed cannot be told apart by id, so that value is answered with null at once.
QWidget* CRecoverDlg::GetDlgItem(int id) const {
    if (id == res::kUnaddressed) return nullptr;
    for (const auto& [controlId, widget] : m_controls)
        if (controlId == id) return widget;
    return nullptr;
}

app::DialogText CRecoverDlg::Words() const { return app::DialogText(m_langId); }

// Both overloads choose by m_langId, which is 0 until OnInitDialog has set it, so texts must not
// be fetched before then.
QString CRecoverDlg::Text(int id, const char* english) const { return app::UiText(m_langId).Pick(id, english); }

QString CRecoverDlg::Text(const char* english, const char* italian) const {
    return app::UiText(m_langId).Pick(english, italian);
}

// Attaches the three control members on each call, then moves the filter text: false writes
// m_filter into the box, true reads the box back. When the length check fails, m_filter keeps its
// former value and the focus returns to the box.
bool CRecoverDlg::DoDataExchange(bool saveAndValidate) {
    m_progress = qobject_cast<QProgressBar*>(GetDlgItem(res::kProgress));
    m_list = qobject_cast<CResultList*>(GetDlgItem(res::kResultList));
    m_driveBox = qobject_cast<QComboBox*>(GetDlgItem(res::kDriveBox));
    if (!saveAndValidate) {
        m_filterBox->setText(m_filter);
        m_filterBox->setMaxLength(kFilterMaxChars);
        return true;
    }
    const QString text = m_filterBox->text();
    if (text.size() > kFilterMaxChars) {
        m_services.ReportError(this, Text("Enter no more than 30 characters.", "Immettere al massimo 30 caratteri."));
        m_filterBox->setFocus();
        return false;
    }
    m_filter = text;
    return true;
}

bool CRecoverDlg::OnInitDialog() {
    DoDataExchange(false);
    m_langId = os::UserLanguage::DefaultLangId();

    const QString arial = QStringLiteral("Arial");
    m_fontBold = app::CellFont::Create(arial, 20, 700, false);
    m_fontTitle = app::CellFont::Create(arial, 25, 700, true);
    m_fontFooter = app::CellFont::Create(arial, 14, 400, true);
    const std::pair<int, const QFont*> fonts[] = {
        {res::kDriveLabel, &m_fontBold}, {res::kFilterLabel, &m_fontBold},  {res::kHeadline, &m_fontTitle},
        {res::kStep3Hint, &m_fontBold},  {res::kSearchButton, &m_fontBold}, {res::kRecoverButton, &m_fontBold},
        {res::kFooter, &m_fontFooter},   {res::kTotalCount, &m_fontBold},   {res::kSelectedCount, &m_fontBold},
    };
    for (const auto& [id, font] : fonts) GetDlgItem(id)->setFont(*font);

    if (Words().Italian()) {
        for (const auto& [id, text] : app::DialogText::ItalianCaptions()) {
            QWidget* control = GetDlgItem(id);
            if (auto* label = qobject_cast<QLabel*>(control)) label->setText(app::UiText::Load(text));
            if (auto* button = qobject_cast<QPushButton*>(control)) button->setText(app::UiText::Load(text));
        }
        // The footer is this program's own line; the string table has no text for it.
        auto* footer = qobject_cast<QLabel*>(GetDlgItem(res::kFooter));
        footer->setText(Q(Words().Footer(footer->text().toStdString())));
    }

    // Each static text in the size at which it shows whole, in the language chosen.
    for (const auto& [id, control] : m_controls)
        if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && !label->text().isEmpty())
            app::TextFit::Fit(*label);

    NameForAssistiveTools();

    setWindowIcon(m_hIcon);

    // Grid lines, headers that can be dragged to reorder, whole rows selected.
    m_list->setShowGrid(true);
    m_list->horizontalHeader()->setSectionsMovable(true);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(3);
    const QString headers[] = {QString(), Q(Words().FileNameHeader()), Q(Words().TimeHeader())};
    const int widths[] = {0, 410, 150};
    for (int column = 0; column < 3; ++column) {
        auto* header = new QTableWidgetItem(headers[column]);
        if (column == 0) header->setData(Qt::AccessibleTextRole, Text("Record", "Record"));
        header->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_list->setHorizontalHeaderItem(column, header);
        m_list->horizontalHeader()->resizeSection(column, widths[column]);
    }
    m_list->verticalHeader()->setDefaultSectionSize(m_list->fontMetrics().height() + 4);

    FillDriveList();
    if (m_driveBox->count() > 0) m_driveBox->setCurrentIndex(0);
    UpdateDriveToolTip();

    m_recover->setEnabled(false);

    // Centred on the screen, keyboard focus in the filter box.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    m_filterBox->setFocus(Qt::TabFocusReason);
    m_filterBox->selectAll();
    return true;
}

void CRecoverDlg::NameForAssistiveTools() {
    // Each label names the control beside it, as a screen reader takes it; no visible text changes.
    const std::pair<int, int> labels[] = {
        {res::kDriveLabel, res::kDriveBox},         {res::kFilterLabel, res::kFilterBox},
        {res::kStep3Hint, res::kResultList},        {res::kTotalLabel, res::kTotalCount},
        {res::kSelectedLabel, res::kSelectedCount},
    };
    for (const auto& [labelId, controlId] : labels)
        qobject_cast<QLabel*>(GetDlgItem(labelId))->setBuddy(GetDlgItem(controlId));
    // The boxes by their labels' words. On Linux Qt names a combo box by its value and leaves its
    // name to the label relation above.
    for (const int id : {res::kDriveLabel, res::kFilterLabel}) {
        const QLabel* label = qobject_cast<QLabel*>(GetDlgItem(id));
        QString name = label->text().trimmed();
        if (name.endsWith(QLatin1Char(':'))) name.chop(1);
        label->buddy()->setAccessibleName(name);
    }
    m_list->setAccessibleName(Text("Deleted files", "File cancellati"));
    m_list->setAccessibleDescription(qobject_cast<QLabel*>(GetDlgItem(res::kStep3Hint))->text());
    m_progress->setAccessibleName(Text("Progress", "Avanzamento"));
    // The record numbers' column is hidden by its width only: a cell there says what its number is.
    m_recordName = Text("Record %1", "Record %1");
}

// Offers an entry only if its device opens and the probe finds a valid NTFS volume. If none
// passes, the box stays empty and OnShowWindow closes the window.
void CRecoverDlg::FillDriveList() {
    for (const os::DriveEntry& entry : m_drives.Entries()) {
        if (entry.kind != os::DriveEntry::kRemovable && entry.kind != os::DriveEntry::kFixed) continue;
        int error = 0;
        std::unique_ptr<os::Device> device = m_drives.OpenDevice(entry.letter, &error);
        if (!device) continue;
        // The probe takes over the device and lasts for this pass only; OpenVolume opens the drive
        // anew for a search or a recovery.
        const ntfs::VolumeReader probe(std::move(device));
        if (!probe.valid) {
            // A machine's drive without NTFS is simply not offered; an image the user named is said.
            if (entry.image)
                m_refused << Text("%1 is not offered: %2", "%1 non è disponibile: %2")
                                 .arg(QString::fromStdString(entry.description),
                                      app::UiText(m_langId).Volume(probe.status));
            continue;
        }
        // The letter has to stay the first character of the item: OnSearch and OnRecover take it
        // from there to find the drive.
        m_driveBox->addItem(QString(QLatin1Char(entry.letter)) + QLatin1Char(':'));
        m_driveBox->setItemData(m_driveBox->count() - 1, QString::fromStdString(entry.description), Qt::ToolTipRole);
    }
}

void CRecoverDlg::UpdateDriveToolTip() {
    // The index is -1 while the box is empty, and the tool tip is then cleared.
    const int index = m_driveBox->currentIndex();
    m_driveBox->setToolTip(index < 0 ? QString() : m_driveBox->itemData(index, Qt::ToolTipRole).toString());
}

void CRecoverDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring from the task bar is not a show of the window's own.
    if (!event->spontaneous()) {
        // done() leaves this set, so it is cleared at each show; otherwise a scan in a window
        // shown again would end at its first message pump.
        m_ended = false;
        emit ShowWindow(true, 0);
    }
}

void CRecoverDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    emit Paint();
}

void CRecoverDlg::done(int result) {
    // Close and Escape during a recovery stop it after the piece being copied; the window closes
    // once the files before it are settled and reported.
    if (m_recovering) {
        m_stopRecovery = true;
        m_closeAfterRecovery = result;
        return;
    }
    // A closed window also ends a scan that runs underneath.
    m_ended = true;
    QDialog::done(result);
}

void CRecoverDlg::OnPaint() {
    if (!isMinimized()) return;
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    // The added 1 rounds an odd remainder up: a width of 161 gives (161 - 32 + 1) / 2 = 65, while
    // 160 gives 64.
    const int x = (width() - kSmIconSize + 1) / 2;
    const int y = (height() - kSmIconSize + 1) / 2;
    m_hIcon.paint(&painter, QRect(x, y, kSmIconSize, kSmIconSize));
}

QIcon CRecoverDlg::OnQueryDragIcon() const { return m_hIcon; }

// Ends the dialog but does not delete the object, so OnShowWindow may go on using it. The flag
// becomes exit code 1 in CRecoverApp::InitInstance.
void CRecoverDlg::DestroyWindow() {
    m_closedByCheck = true;
    done(QDialog::Rejected);
}

void CRecoverDlg::NoteRefusedImage(const QString& path, int error, ntfs::VolumeStatus status) {
    m_refused << Q(Words().Refused(path.toStdString(), error, status));
}

void CRecoverDlg::OnShowWindow(bool /*show*/, int /*status*/) {
    // Named images that were left out come first: they may be why no drive is left.
    if (!m_refused.isEmpty()) {
        Message(m_refused.join(QLatin1Char('\n')));
        m_refused.clear();
    }
    bool destroyed = false;
    // Named images need no rights; the rights only decide which devices could be listed.
    if (!m_imagesNamed && !m_services.IsUserAdmin()) {
        Message(Q(Words().NeedAdmin()));
        DestroyWindow();
        destroyed = true;
    }
    if (destroyed || m_driveBox->count() == 0) {
        Message(Q(Words().NoDrive()));
        DestroyWindow();
    }
}

void CRecoverDlg::OnListClick() {
    m_recover->setEnabled(!m_recovering && !m_list->SelectedRows().isEmpty());
    m_selectedCount->setText(QString::number(m_list->SelectedRows().size()));
}

void CRecoverDlg::OnDriveSelChange() {
    m_list->setRowCount(0);
    m_list->SetEmptyText(QString());
    OnListClick();  // emptying the list clears its selection without a signal
}

bool CRecoverDlg::Message(const QString& text, bool withCancel) {
    return m_services.MessageBox(this, text, withCancel);
}

// Null stands for something thrown that is not a std::exception; the catch (...) handlers pass it.
void CRecoverDlg::ReportException(const std::exception* error) {
    if (error == nullptr) {
        Message(QStringLiteral("Application Error!"));
        return;
    }
    // Tested before the general case, since what() of a bad_alloc gives no text meant for users.
    if (dynamic_cast<const std::bad_alloc*>(error) != nullptr) {
        m_services.ReportError(this, Text("Out of memory.", "Memoria esaurita."));
        return;
    }
    m_services.ReportError(this, QString::fromLocal8Bit(error->what()));
}

void CRecoverDlg::SetProgressPos(int position) {
    // A position outside the range goes to its nearest end. The bar would paint itself at once;
    // its paint waits for the window's next one instead, with the row and the count.
    m_progress->setUpdatesEnabled(false);
    // In the range 1 to 10 that the handlers set, a position of 0 is shown as 1.
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
    m_progress->setUpdatesEnabled(true);
}

void CRecoverDlg::PaintPending() {
    // Only what changed since the last paint (a row, the count, the bar) is painted again.
    m_list->LayOutPending();
    // Delivers queued paint requests and nothing else. Clicks, keys and a close wait for
    // PumpPendingMessages, so no handler runs in the middle of painting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

// Returns 0 once the window has been closed, 1 otherwise.
int CRecoverDlg::PumpPendingMessages() {
    // A press of Stop during a scan calls OnSearch from here, beneath the OnSearch that is
    // scanning; the caption test at its top lets the inner call set the flag and return.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return m_ended ? 0 : 1;
}

bool CRecoverDlg::RecoveryGoesOn() {
    PaintPending();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return !m_stopRecovery;
}

void CRecoverDlg::BeginRecovery() {
    m_recovering = true;
    m_stopRecovery = false;
    m_search->setEnabled(false);
    m_recover->setEnabled(false);
    m_driveBox->setEnabled(false);
    m_filterBox->setEnabled(false);
}

void CRecoverDlg::EndRecovery() {
    m_recovering = false;
    m_search->setEnabled(true);
    // A recovery started inside a scan leaves the scan's own state.
    m_driveBox->setEnabled(!m_scanning);
    m_filterBox->setEnabled(!m_scanning);
    OnListClick();
}

// Returns null when the device does not open. A volume that is returned can still lack mftData, so
// a caller that reads records must test both, as OnSearch does. The reason is filled in for either
// failure, and may be null when the caller has no use for it.
std::unique_ptr<ntfs::VolumeReader> CRecoverDlg::OpenVolume(char letter, QString* reason) const {
    int error = 0;
    std::unique_ptr<os::Device> device = m_drives.OpenDevice(letter, &error);
    if (!device) {
        if (reason != nullptr) *reason = QString::fromLocal8Bit(std::strerror(error));
        return nullptr;
    }
    auto volume = std::make_unique<ntfs::VolumeReader>(std::move(device));
    if (reason != nullptr && volume->mftData == nullptr) *reason = app::UiText(m_langId).Volume(volume->status);
    return volume;
}

void CRecoverDlg::AddRow(int position, std::uint64_t record, const std::u16string& name, std::uint64_t modifiedLocal,
                         const QString& toolTip) {
    const int row = std::min(position, m_list->rowCount());
    m_list->insertRow(row);
    const QString texts[] = {QString::number(record), app::QtText::FromUtf16(name),
                             app::QtText::FromUtf16(recovery::FormatRowTime(modifiedLocal))};
    for (int column = 0; column < 3; ++column) {
        auto* item = new QTableWidgetItem(texts[column]);
        item->setToolTip(toolTip);
        if (column == 0) item->setData(Qt::AccessibleTextRole, m_recordName.arg(texts[0]));
        m_list->setItem(row, column, item);
    }
}

void CRecoverDlg::EndScan(int found, bool stopped) {
    m_scanning = false;
    m_list->EndAppending();
    m_totalCount->setText(QString::number(found));
    m_search->setText(Q(Words().Search()));
    // A full bar would say the whole drive was searched.
    SetProgressPos(stopped ? m_progress->minimum() : 10);
    repaint();
    OnListClick();  // rows selected while the scan ran can be recovered
    m_driveBox->setEnabled(true);
    m_filterBox->setEnabled(true);
}

void CRecoverDlg::OnSearch() {
    const app::DialogText text(m_langId);
    if (app::DialogText::IsStopCaption(m_search->text().toStdString())) {
        stopRequested = true;
        return;
    }

    m_list->setRowCount(0);
    m_list->SetEmptyText(QString());
    OnListClick();
    DoDataExchange(true);
    const int selected = m_driveBox->currentIndex();
    if (selected < 0) {
        Message(Q(Words().SelectDrive()));
        m_driveBox->setFocus();
        return;
    }
    const char letter = m_driveBox->itemText(selected).at(0).toLatin1();

    app::ScanOutcome outcome;
    bool scanning = false;
    std::unique_ptr<ntfs::VolumeReader> volume;
    try {
        QString reason;
        volume = OpenVolume(letter, &reason);
        // Without $MFT's data there is no record count to walk to.
        if (!volume || volume->mftData == nullptr) {
            Message(Text("The drive %1 cannot be read: %2", "L'unità %1 non si può leggere: %2")
                        .arg(m_driveBox->itemText(selected), reason));
            return;
        }
        m_claims = std::make_unique<recovery::ClaimMap>();
        m_claimsLetter = letter;
        app::ScanSession session(*volume, app::QtText::ToUtf16(m_filter), text, m_claims.get());

        m_search->setText(Q(Words().Stop()));
        m_recover->setEnabled(false);
        m_driveBox->setEnabled(false);
        m_filterBox->setEnabled(false);
        scanning = true;
        m_scanning = true;
        stopRequested = false;
        m_progress->setRange(1, 10);
        m_found = 0;

        outcome = session.Run(*this, stopRequested);
        m_claims->Resolve();
        EndScan(outcome.found, outcome.stopped);
        const std::vector<std::string> messages = session.EndMessages(outcome);
        if (outcome.stopped) Message(messages.front());
        const std::string empty = session.EmptyText(outcome);
        if (!empty.empty()) m_list->SetEmptyText(app::QtText::FromUtf8(empty));
        if (outcome.unreadable > 0) Message(messages.back());
    } catch (const std::exception& error) {
        ReportException(&error);
        if (scanning) EndScan(m_found);
    } catch (...) {
        ReportException(nullptr);
        if (scanning) EndScan(m_found);
    }
}

void CRecoverDlg::AddRow(int position, const recovery::ScanRow& row, const std::string& toolTip) {
    AddRow(position, row.record, row.name, row.modifiedLocal, app::QtText::FromUtf8(toolTip));
    m_found = position + 1;
}

void CRecoverDlg::ShowTotal(int found) { m_totalCount->setText(QString::number(found)); }

void CRecoverDlg::Sleep(std::chrono::milliseconds duration) { m_services.Sleep(duration); }

void CRecoverDlg::Message(const std::string& text) { Message(app::QtText::FromUtf8(text)); }

void CRecoverDlg::OnRecover() {
    const int selected = m_driveBox->currentIndex();
    if (selected < 0) {
        Message(Q(Words().SelectDrive()));
        return;
    }
    const QString driveText = m_driveBox->itemText(selected);
    const char letter = driveText.at(0).toLatin1();
    const app::DialogText text(m_langId);

    try {
        QString path;
        if (!m_services.GetSaveFileName(this, app::QtText::FromUtf8(text.SaveTitle()),
                                        app::QtText::FromUtf8(app::DialogText::kInitialFileName), &path))
            return;
        QString folderPath = app::QtText::FromUtf8(app::RecoverySession::TargetFolder(path.toStdString(), '/'));
        if (folderPath.isEmpty()) folderPath = QStringLiteral("/");

        int error = 0;
        std::unique_ptr<os::OutputFolder> folder = os::OutputFolder::Open(folderPath.toStdString(), &error);
        if (!folder) {
            Message(Text("The folder %1 cannot be used: %2", "Impossibile usare la cartella %1: %2")
                        .arg(folderPath, QString::fromLocal8Bit(std::strerror(error))));
            return;
        }
        const os::DriveEntry* entry = m_drives.Find(letter);
        // Writes that would land on the drive, whatever stands between (partitions, loop devices,
        // images, mounts, FUSE): the same test as the command line's refusal.
        if (entry != nullptr && os::SourceStorage(entry->source).Holds(folder->DeviceId())) {
            if (!Message(Q(Words().SameDrive()), true)) return;
        }

        m_progress->setRange(1, 10);
        recovery::Recoverer recoverer([this, letter] { return OpenVolume(letter, nullptr); }, *folder);
        if (m_claims && m_claimsLetter == letter) recoverer.SetClaims(m_claims.get());
        std::vector<app::RecoveryItem> items;
        for (const int row : m_list->SelectedRows())
            items.push_back(
                {row, m_list->item(row, 0)->text().toULongLong(), app::QtText::ToUtf16(m_list->item(row, 1)->text())});
        BeginRecovery();
        app::RecoverySession session(recoverer, text);
        const app::RecoverySummary summary = session.Run(items, *this);
        // A Close during the last file's pause closes the window after the report.
        if (summary.leftOut == 0) RecoveryGoesOn();
        EndRecovery();

        // Write-back errors (a full disk found late, a failing medium) were checked file by file:
        // the recoverer counts a file only once its data is on the disk, and removes it if not.
        for (const int row : summary.copiedRows) m_list->removeRow(row);
        SetProgressPos(10);
        // Rows that stay keep their selection, and the count says so.
        OnListClick();
        repaint();
        Message(app::QtText::FromUtf8(session.Report(summary, folderPath.toStdString(), m_stopRecovery)));
    } catch (const std::exception& error) {
        if (m_recovering) EndRecovery();
        ReportException(&error);
    } catch (...) {
        if (m_recovering) EndRecovery();
        ReportException(nullptr);
    }
    if (m_closeAfterRecovery >= 0) {
        const int result = std::exchange(m_closeAfterRecovery, -1);
        done(result);
    }
}
