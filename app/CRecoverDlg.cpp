#include "app/CRecoverDlg.h"

#include "app/CResultList.h"
#include "app/CellFont.h"
#include "app/DialogBuilder.h"
#include "app/DialogServices.h"
#include "app/QtText.h"
#include "app/TextFit.h"
#include "app/UiText.h"
#include "ntfs/VolumeReader.h"
#include "os/DriveTable.h"
#include "os/OutputFolder.h"
#include "os/SourceStorage.h"
#include "os/UserLanguage.h"
#include "recovery/Recoverer.h"
#include "recovery/ScanRow.h"
#include "recovery/Scanner.h"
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

using namespace std::chrono_literals;

constexpr auto kPace = 10ms;
constexpr int kSmIconSize = 32;  // the large icon's size, as the minimised window draws it

// English texts of the code; their Italian counterparts are in the string table.
constexpr const char* kSearch = "Search";
constexpr const char* kStop = "Stop";
constexpr const char* kFileName = "File Name";
constexpr const char* kTime = "Time";
constexpr const char* kNeedAdmin =
    "For the execution You must have Administrator Privileges (or a user in the Administrators group, rigth "
    "click on the Application icon and \"Run as Administrator...\"!";
constexpr const char* kNoDrive = "No valid NTFS drive or volume found!";
constexpr const char* kSelectDrive = "Select a disk drive";
constexpr const char* kTooMany = "Found over 65,000 files, try to modify the filter and repeat the search!";
constexpr const char* kFooterItalian = "Legge l'unità, non vi scrive mai.";
constexpr const char* kSameDrive =
    "For best chances, you should choose a different drive or partition from where are files to recover, do you "
    "want to continue anyway ?";

}  // namespace

CRecoverDlg::CRecoverDlg(os::DriveTable& drives, app::DialogServices& services, bool imagesNamed, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_drives(drives),
      m_services(services),
      m_imagesNamed(imagesNamed),
      m_filter(QStringLiteral("*.*")),
      m_hIcon(res::ArtPainter::MainIcon()) {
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
    connect(this, &CRecoverDlg::Paint, this, &CRecoverDlg::OnPaint);
    // The drag icon has no query of its own here: the window manager takes the window icon.
    connect(m_search, &QPushButton::clicked, this, &CRecoverDlg::OnSearch);
    connect(m_recover, &QPushButton::clicked, this, &CRecoverDlg::OnRecover);
    connect(m_driveBox, &QComboBox::activated, this, &CRecoverDlg::OnDriveSelChange);
    // Queued, so that the checks and their messages come once the window is up.
    connect(this, &CRecoverDlg::ShowWindow, this, &CRecoverDlg::OnShowWindow, Qt::QueuedConnection);
    connect(m_list, &CResultList::Click, this, &CRecoverDlg::OnListClick);
    // Whatever changes the selection (keys, Ctrl+A, a click) updates the count and Recover.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CRecoverDlg::OnListClick);

    // Beyond the message map: which device or image stands behind the shown letter.
    connect(m_driveBox, &QComboBox::currentIndexChanged, this, &CRecoverDlg::UpdateDriveToolTip);
}

QWidget* CRecoverDlg::GetDlgItem(int id) const {
    if (id == res::kUnaddressed) return nullptr;
    for (const auto& [controlId, widget] : m_controls)
        if (controlId == id) return widget;
    return nullptr;
}

QString CRecoverDlg::Text(int id, const char* english) const { return app::UiText(m_langId).Pick(id, english); }

QString CRecoverDlg::Text(const char* english, const char* italian) const {
    return app::UiText(m_langId).Pick(english, italian);
}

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

    if (app::UiText(m_langId).Italian()) {
        const std::pair<int, int> captions[] = {
            {res::kDriveLabel, 1},  {res::kFilterLabel, 2},    {res::kHeadline, 6},     {res::kStep1Hint, 3},
            {res::kStep2Hint, 4},   {res::kStep3Hint, 5},      {res::kSearchButton, 7}, {res::kRecoverButton, 8},
            {res::kTotalLabel, 21}, {res::kSelectedLabel, 22},
        };
        for (const auto& [id, text] : captions) {
            QWidget* control = GetDlgItem(id);
            if (auto* label = qobject_cast<QLabel*>(control)) label->setText(app::UiText::Load(text));
            if (auto* button = qobject_cast<QPushButton*>(control)) button->setText(app::UiText::Load(text));
        }
        // The footer is this program's own line; the string table has no text for it.
        qobject_cast<QLabel*>(GetDlgItem(res::kFooter))->setText(app::QtText::FromUtf8(kFooterItalian));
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
    const QString headers[] = {QString(), Text(9, kFileName), Text(10, kTime)};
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

void CRecoverDlg::FillDriveList() {
    for (const os::DriveEntry& entry : m_drives.Entries()) {
        if (entry.kind != os::DriveEntry::kRemovable && entry.kind != os::DriveEntry::kFixed) continue;
        int error = 0;
        std::unique_ptr<os::Device> device = m_drives.OpenDevice(entry.letter, &error);
        if (!device) continue;
        const ntfs::VolumeReader probe(std::move(device));
        if (!probe.valid) {
            // A machine's drive without NTFS is simply not offered; an image the user named is said.
            if (entry.image)
                m_refused << Text("%1 is not offered: %2", "%1 non è disponibile: %2")
                                 .arg(QString::fromStdString(entry.description),
                                      app::UiText(m_langId).Volume(probe.status));
            continue;
        }
        m_driveBox->addItem(QString(QLatin1Char(entry.letter)) + QLatin1Char(':'));
        m_driveBox->setItemData(m_driveBox->count() - 1, QString::fromStdString(entry.description), Qt::ToolTipRole);
    }
}

void CRecoverDlg::UpdateDriveToolTip() {
    const int index = m_driveBox->currentIndex();
    m_driveBox->setToolTip(index < 0 ? QString() : m_driveBox->itemData(index, Qt::ToolTipRole).toString());
}

void CRecoverDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring from the task bar is not a show of the window's own.
    if (!event->spontaneous()) {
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
    const int x = (width() - kSmIconSize + 1) / 2;
    const int y = (height() - kSmIconSize + 1) / 2;
    m_hIcon.paint(&painter, QRect(x, y, kSmIconSize, kSmIconSize));
}

QIcon CRecoverDlg::OnQueryDragIcon() const { return m_hIcon; }

void CRecoverDlg::DestroyWindow() {
    m_closedByCheck = true;
    done(QDialog::Rejected);
}

void CRecoverDlg::NoteRefusedImage(const QString& path, int error, ntfs::VolumeStatus status) {
    QString why;
    if (error == 0)
        why = app::UiText(m_langId).Volume(status);
    else if (error == ENOSPC)
        why = Text("no drive letter is left", "non resta alcuna lettera di unità");
    else if (error == EMEDIUMTYPE)
        why = Text("it holds no NTFS volume", "non contiene alcun volume NTFS");
    else
        why = QString::fromLocal8Bit(std::strerror(error));
    m_refused << Text("%1 is not offered: %2", "%1 non è disponibile: %2").arg(path, why);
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
        Message(Text(11, kNeedAdmin));
        DestroyWindow();
        destroyed = true;
    }
    if (destroyed || m_driveBox->count() == 0) {
        Message(Text(12, kNoDrive));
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

void CRecoverDlg::ReportException(const std::exception* error) {
    if (error == nullptr) {
        Message(QStringLiteral("Application Error!"));
        return;
    }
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
    m_progress->setValue(std::clamp(position, m_progress->minimum(), m_progress->maximum()));
    m_progress->setUpdatesEnabled(true);
}

void CRecoverDlg::PaintPending() {
    // Only what changed since the last paint (a row, the count, the bar) is painted again.
    m_list->LayOutPending();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
}

int CRecoverDlg::PumpPendingMessages() {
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
    m_search->setText(Text(7, kSearch));
    // A full bar would say the whole drive was searched.
    SetProgressPos(stopped ? m_progress->minimum() : 10);
    repaint();
    OnListClick();  // rows selected while the scan ran can be recovered
    m_driveBox->setEnabled(true);
    m_filterBox->setEnabled(true);
}

void CRecoverDlg::OnSearch() {
    const QString caption = m_search->text();
    if (caption == QLatin1String(kStop) || caption == app::UiText::Load(13)) {
        stopRequested = true;
        return;
    }

    m_list->setRowCount(0);
    m_list->SetEmptyText(QString());
    OnListClick();
    DoDataExchange(true);
    const int selected = m_driveBox->currentIndex();
    if (selected < 0) {
        Message(Text(14, kSelectDrive));
        m_driveBox->setFocus();
        return;
    }
    const char letter = m_driveBox->itemText(selected).at(0).toLatin1();

    int found = 0;
    std::uint64_t unreadable = 0;
    bool scanning = false;
    bool stopped = false;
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
        // The plain rule for what is listed; the folders only for the tool tip.
        recovery::ScanOptions options;
        options.paths = true;
        recovery::Scanner scanner(*volume, app::QtText::ToUtf16(m_filter), nullptr, options);
        m_claims = std::make_unique<recovery::ClaimMap>();
        m_claimsLetter = letter;
        scanner.CollectClaims(m_claims.get());

        m_search->setText(Text(13, kStop));
        m_recover->setEnabled(false);
        m_driveBox->setEnabled(false);
        m_filterBox->setEnabled(false);
        scanning = true;
        m_scanning = true;
        stopRequested = false;
        m_progress->setRange(1, 10);

        for (;;) {
            const ntfs::RecordNumber r = scanner.Current();
            recovery::ScanRow row;
            const recovery::Scanner::Step step = scanner.Next(row);
            if (step == recovery::Scanner::Step::End) break;
            if (step == recovery::Scanner::Step::Skipped) continue;
            if (step == recovery::Scanner::Step::Unreadable) {
                ++unreadable;
                continue;
            }
            if (step == recovery::Scanner::Step::Listed) {
                QString toolTip;
                if (!row.size.has_value())
                    toolTip = Text("No data stream", "Nessun flusso di dati");
                else if (row.recoverable < 0)
                    toolTip = Text("%1 bytes", "%1 byte").arg(*row.size);
                else
                    toolTip = Text("%1 bytes, %2% of its clusters still free", "%1 byte, %2% dei cluster ancora liberi")
                                  .arg(*row.size)
                                  .arg(row.recoverable);
                // A size its record cannot back is shown as stated, with the reason.
                if (row.damaged != recovery::Reason::None)
                    toolTip += QLatin1String(" (") + app::UiText(m_langId).Reason(row.damaged, 0) + QLatin1Char(')');
                // Long names are cut in the list: the tip gives the whole name and where it lay.
                toolTip =
                    app::QtText::FromUtf16(row.name) + QLatin1Char('\n') +
                    (row.orphan ? Text("Folder lost: %1", "Cartella perduta: %1") : Text("Path: %1", "Percorso: %1"))
                        .arg(app::QtText::FromUtf16(row.path)) +
                    QLatin1Char('\n') + toolTip;
                AddRow(found, row.record, row.name, row.modifiedLocal, toolTip);
                ++found;
                m_totalCount->setText(QString::number(found));
                if (found > kRowLimit) {
                    Message(Text(15, kTooMany));
                    break;
                }
            }
            // The position counts down 9 .. 0 on the low 32 bits of n - r.
            const std::uint64_t n = scanner.RecordCount();
            const auto difference =
                static_cast<std::int32_t>(static_cast<std::uint32_t>(n) - static_cast<std::uint32_t>(r));
            SetProgressPos(difference % 10);
            PaintPending();
            m_services.Sleep(kPace);
            if (stopRequested) {
                stopped = true;
                break;
            }
            if (PumpPendingMessages() == 0) break;
        }
        m_claims->Resolve();
        EndScan(found, stopped);
        if (stopped)
            Message(
                Text("The search was stopped: %1 files listed.", "Ricerca interrotta: %1 file elencati.").arg(found));
        else if (found == 0)
            m_list->SetEmptyText(
                Text("No deleted file matches the filter.", "Nessun file cancellato corrisponde al filtro."));
        if (unreadable > 0)
            Message(Text("%1 records could not be read from the drive; deleted files among them are not listed.",
                         "%1 record non si possono leggere dall'unità; i file eliminati tra questi non sono elencati.")
                        .arg(unreadable));
    } catch (const std::exception& error) {
        ReportException(&error);
        if (scanning) EndScan(found);
    } catch (...) {
        ReportException(nullptr);
        if (scanning) EndScan(found);
    }
}

void CRecoverDlg::OnRecover() {
    const int selected = m_driveBox->currentIndex();
    if (selected < 0) {
        Message(Text(14, kSelectDrive));
        return;
    }
    const QString driveText = m_driveBox->itemText(selected);
    const char letter = driveText.at(0).toLatin1();

    try {
        QString path;
        if (!m_services.GetSaveFileName(
                this,
                Text("Select the directory where to save the files", "Seleziona la cartella dove recuperare i file"),
                QStringLiteral("output.txt"), &path))
            return;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        QString folderPath = slash < 0 ? QString() : path.left(slash);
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
            if (!Message(Text(23, kSameDrive), true)) return;
        }

        m_progress->setRange(1, 10);
        recovery::Recoverer recoverer([this, letter] { return OpenVolume(letter, nullptr); }, *folder);
        if (m_claims && m_claimsLetter == letter) recoverer.SetClaims(m_claims.get());
        int recovered = 0;
        int incomplete = 0;
        int failed = 0;
        int leftOut = 0;
        QStringList details;
        std::vector<int> copiedRows;
        const QList<int> rows = m_list->SelectedRows();
        BeginRecovery();
        for (qsizetype at = 0; at < rows.size(); ++at) {
            // Before each file: what the closed save dialog covered, the last file's step, input.
            if (!RecoveryGoesOn()) {
                leftOut = static_cast<int>(rows.size() - at);
                break;
            }
            const int row = rows[at];
            const ntfs::RecordNumber record = m_list->item(row, 0)->text().toULongLong();
            const QString name = m_list->item(row, 1)->text();
            std::uint64_t steps = 0;
            std::uint64_t lastDone = 0;
            const recovery::RecoveryResult result = recoverer.Recover(
                record, app::QtText::ToUtf16(name), [this, &steps, &lastDone](std::uint64_t done, std::uint64_t) {
                    // Inside a file the bar moves on every 512 KiB copied, and the window answers.
                    if ((done | 0x7FFFF) == (lastDone | 0x7FFFF)) {
                        lastDone = done;
                        return true;
                    }
                    lastDone = done;
                    ++steps;
                    SetProgressPos(static_cast<int>(steps % 10));
                    return RecoveryGoesOn();
                });
            const QString savedName = QString::fromStdString(result.fileName);
            // A stop drops the file being copied: neither it nor the files after it are written.
            if (result.reason == recovery::Reason::Stopped) {
                leftOut = static_cast<int>(rows.size() - at);
                break;
            }
            if (result.outcome == recovery::RecoveryResult::Outcome::Failed) {
                ++failed;
                details << Text("%1: not recovered (%2)", "%1: non recuperato (%2)")
                               .arg(name, app::UiText(m_langId).Reason(result.reason, result.error));
            } else {
                ++recovered;
                copiedRows.insert(copiedRows.begin(), row);
                if (result.outcome == recovery::RecoveryResult::Outcome::Incomplete) {
                    ++incomplete;
                    details << IncompleteDetail(result, savedName);
                } else if (savedName != name) {
                    details << Text("%1: saved as %2", "%1: salvato come %2").arg(name, savedName);
                }
                SetProgressPos(recovered % 10);
                PaintPending();
                m_services.Sleep(kPace);
            }
        }
        // A Close during the last file's pause closes the window after the report.
        if (leftOut == 0) RecoveryGoesOn();
        EndRecovery();

        // Write-back errors (a full disk found late, a failing medium) were checked file by file:
        // the recoverer counts a file only once its data is on the disk, and removes it if not.
        for (const int row : copiedRows) m_list->removeRow(row);
        SetProgressPos(10);
        // Rows that stay keep their selection, and the count says so.
        OnListClick();
        repaint();

        QString text =
            Text("%d files recovered!", "%d file recuperati!").replace(QLatin1String("%d"), QString::number(recovered));
        // The save dialog names a file: say which folder that meant.
        text += QLatin1Char('\n') + Text("Folder: %1", "Cartella: %1").arg(folderPath);
        if (incomplete > 0)
            text += QLatin1Char('\n') + Text("%1 of them incomplete.", "%1 di questi incompleti.").arg(incomplete);
        if (failed > 0)
            text += QLatin1Char('\n') + Text("%1 files could not be recovered.", "%1 file non recuperati.").arg(failed);
        if (m_stopRecovery && leftOut > 0)
            text += QLatin1Char('\n') + Text("Stopped: %1 of the selected files were left out.",
                                             "Interrotto: %1 dei file selezionati sono stati tralasciati.")
                                            .arg(leftOut);
        constexpr int kShownDetails = 10;
        for (int i = 0; i < details.size() && i < kShownDetails; ++i) text += QLatin1Char('\n') + details[i];
        if (details.size() > kShownDetails) text += QStringLiteral("\n…");
        Message(text);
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

QString CRecoverDlg::IncompleteDetail(const recovery::RecoveryResult& result, const QString& savedName) const {
    const QString why = app::UiText(m_langId).Reason(result.reason, result.error);
    if (result.damage != recovery::Reason::None)
        return Text("%1: incomplete (%2), %3 of %4 bytes copied", "%1: incompleto (%2), %3 di %4 byte copiati")
            .arg(savedName, why)
            .arg(result.copied)
            .arg(result.size);
    if (result.overwrittenBy != ntfs::noRecord)
        return Text("%1: incomplete (%2: record %3), %4 bytes filled with zeros",
                    "%1: incompleto (%2: record %3), %4 byte riempiti di zeri")
            .arg(savedName, why)
            .arg(result.overwrittenBy)
            .arg(result.zeroFilled);
    // Nothing was zeroed when only $Bitmap could not say whether the clusters were reused.
    if (result.zeroFilled == 0) return Text("%1: incomplete (%2)", "%1: incompleto (%2)").arg(savedName, why);
    return Text("%1: incomplete (%2), %3 bytes filled with zeros", "%1: incompleto (%2), %3 byte riempiti di zeri")
        .arg(savedName, why)
        .arg(result.zeroFilled);
}
