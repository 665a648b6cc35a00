// The window's scan and recovery on real ntfs-3g images: rows, counts, pacing, stopping, the row
// limit, selection by mouse and keyboard, and files written by Recover.
#include "WindowFixture.h"

#include "app/CResultList.h"
#include "res/ResourceId.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <filesystem>
#include <functional>

namespace {

// A file that cannot be opened reads as "<missing>", so a comparison tells a file that was not
// written from one written empty, and the failure output shows which it was.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The texts come in the order the rows stand in the list, so comparisons made with it check order
// as well as content. The tests read column 0 for the record number, 1 for the name and 2 for the
// modification time. Each cell asked for must have an item, since its pointer is used unchecked.
QStringList Column(CResultList* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->rowCount(); ++row) texts << list->item(row, column)->text();
    return texts;
}

// True only when the program started, ended by itself within 30 seconds and returned 0. `output`
// is written in that case alone, so after a failure the caller's string is as it was.
bool Run(const QString& program, const QStringList& arguments, QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    // waitForFinished is also false for a program that could not be started, so a machine without
    // the tool gives the same plain false as a tool that fails.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    // Trimming takes off the newline the tool prints after its answer; the device path from
    // losetup is passed on as an argument and must not carry it.
    if (output != nullptr) *output = QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    return true;
}

// A copy of an image on a loop device, mounted read-only with ntfs-3g, for as long as it lives.
class MountedLoop {
public:
    // A copy of `image` mounted read-only with ntfs-3g, through a loop device or (`throughLoop`
    // false) straight from the image file.
    explicit MountedLoop(const QString& image, bool throughLoop = true) {
        // The copy keeps the shared fixture image out of the mount. When it fails, QVERIFY returns
        // from the constructor with mounted_ still false, so Ready() is false and the destructor
        // has nothing to undo.
        QVERIFY(QFile::copy(image, Image()));
        // With --show losetup prints the device it picked, and device_ keeps it for the mount and
        // for detaching later. If this step fails device_ stays empty, which tells the destructor
        // that no device is attached.
        if (throughLoop && !Run(QStringLiteral("losetup"), {"-f", "--show", Image()}, &device_)) return;
        // The mount point has to exist before ntfs-3g is called. It lies beside the image in the
        // temporary folder and goes away with it.
        QDir(dir_.path()).mkdir(QStringLiteral("mnt"));
        // mounted_ holds the outcome of the mount itself, so a device that was attached but could
        // not be mounted is still detached, without an unmount being tried.
        mounted_ = Run(QStringLiteral("ntfs-3g"), {"-o", "ro", throughLoop ? device_ : Image(), MountPoint()});
    }
    QString Image() const { return dir_.filePath(QStringLiteral("disk.img")); }
    // The volume is unmounted before its loop device is detached, as a device in use cannot be let
    // go at once. Both come before dir_ deletes the image and the mount point, because members are
    // destroyed after this body has run.
    ~MountedLoop() {
        if (mounted_) Run(QStringLiteral("umount"), {MountPoint()});
        if (!device_.isEmpty()) Run(QStringLiteral("losetup"), {"-d", device_});
    }
    bool Ready() const { return mounted_; }
    // Empty when the volume was mounted straight from the image file.
    QString Device() const { return device_; }
    QString MountPoint() const { return dir_.filePath(QStringLiteral("mnt")); }

private:
    QTemporaryDir dir_;
    QString device_;
    bool mounted_ = false;
};

// A mouse click on a row's name, as a user makes it.
void ClickRow(CResultList* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // The click aims at column 1 because the record column is hidden and offers no area to hit.
    // The list must be shown and laid out by then, or the rectangle does not match what a user
    // would see.
    const QRect cell = list->visualRect(list->model()->index(row, 1));
    // An item view takes its mouse events on the viewport, and visualRect gives viewport
    // coordinates, so the centre needs no conversion.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, cell.center());
}

// Notes what a widget showed when it last painted.
class PaintWatch : public QObject {
public:
    // `shown` is called at each paint, so what it captures must live as long as the watch. Qt
    // drops the event filter by itself when the watch is destroyed.
    PaintWatch(QWidget* widget, std::function<QString()> shown) : shown_(std::move(shown)) {
        widget->installEventFilter(this);
    }
    // The filter runs just before the widget handles the event, so it notes the state that this
    // paint is about to draw. Returning false lets the event go on; true would swallow it and
    // leave the widget undrawn.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted = shown_();
        return false;
    }
    // Empty until the first paint after the watch was installed.
    QString painted;

private:
    std::function<QString()> shown_;
};

}  // namespace

// Each test builds its own WindowFixture, so no list, selection or message carries over from one
// to the next. The pause of the scan and of the recovery is the way in: onSleep runs inside the
// button's click(), where a test can look at the window midway or feed it input. A slot ending in
// _data supplies the rows for the test of the same name.
class ScanRecoverTest : public QObject {
    Q_OBJECT
private slots:
    // The expected modification times are fixed texts, so the time zone is set before any test
    // turns a time stamp into local time.
    void initTestCase() { qputenv("TZ", "UTC"); }
    void search_data();
    void search();
    void stateWhileScanning();
    void pendingPaintBeforeEachPause();
    void secondPressStops_data();
    void secondPressStops();
    void noMatchIsSaid();
    void closingEndsScan();
    void rowLimit();
    void unreadableDrive_data();
    void unreadableDrive();
    void selectionByMouseAndKeyboard();
    void keyboardMovesByRows();
    void keyboardWalk_data();
    void keyboardWalk();
    void namesForAssistiveTools_data();
    void namesForAssistiveTools();
    void driveChangeEmptiesList();
    void enterStartsSearch();
    void recover_data();
    void recover();
    void recoverKeepsExistingFiles();
    void recoverCancelled();
    void recoverDuringScan();
    void stopDuringRecovery_data();
    void stopDuringRecovery();
    void warningForFolderOnScannedDrive_data();
    void warningForFolderOnScannedDrive();
};

void ScanRecoverTest::search_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("names");
    // This is the order of rising record numbers, which search() checks as well; a filter leaves
    // out names but does not reorder them.
    const QStringList all{"report.doc", "photo.jpg", "notes.txt", "budget.doc"};
    QTest::newRow("*.*") << "*.*" << all;
    QTest::newRow("empty lists everything") << "" << all;
    QTest::newRow("*.doc") << "*.doc" << QStringList{"report.doc", "budget.doc"};
    QTest::newRow("case folded") << "PHOTO.???" << QStringList{"photo.jpg"};
    // The image has entries whose names fit this filter, but they are not deleted. An empty list
    // here shows that the name alone is not enough.
    QTest::newRow("live file and folder are not listed") << "keep*" << QStringList{};
    // Blanks are a filter like any other text and fit no name here, unlike the empty filter, which
    // lists all four files.
    QTest::newRow("blanks only") << "   " << QStringList{};
}

void ScanRecoverTest::search() {
    QFETCH(QString, filter);
    QFETCH(QStringList, names);
    WindowFixture f;
    f.Item<QLineEdit>(res::kFilterBox)->setText(filter);
    // click() returns only when the scan is over, since the scan runs inside it. The results can
    // therefore be read on the next lines without waiting.
    f.Item<QPushButton>(res::kSearchButton)->click();

    auto* list = f.Item<CResultList>(res::kResultList);
    QCOMPARE(Column(list, 1), names);
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QString::number(names.size()));
    const QStringList records = Column(list, 0);
    for (int i = 0; i < records.size(); ++i) {
        // NTFS keeps its first 16 records, 0 to 15, for its own metadata files, so none of those
        // may turn up as a deleted file.
        QVERIFY(records[i].toULongLong() >= 16);
        // Strictly rising numbers also mean that no record is listed twice.
        if (i > 0) QVERIFY(records[i].toULongLong() > records[i - 1].toULongLong());
    }
    // These details are tied to the full list, where row 1 is photo.jpg. With a narrower filter
    // row 1 may be another file or not exist.
    if (filter == "*.*") {
        // Times are shown to the minute, with two blanks between date and time.
        QCOMPARE(Column(list, 2),
                 (QStringList{"2021-03-04  05:06", "2019-12-31  23:59", "2020-02-29  12:00", "2022-07-08  09:10"}));
        QVERIFY(list->item(1, 1)->toolTip().contains(QStringLiteral("200000 bytes")));
        // The whole name and the path from the root, which the list has no column for.
        QVERIFY(list->item(1, 1)->toolTip().startsWith(QStringLiteral("photo.jpg\nPath: /photo.jpg\n")));
    }
    // Idle again, the typed filter kept.
    QCOMPARE(f.Item<QPushButton>(res::kSearchButton)->text(), QStringLiteral("Search"));
    // A finished search selects nothing by itself, so there is nothing to recover yet.
    QVERIFY(!f.Item<QPushButton>(res::kRecoverButton)->isEnabled());
    QVERIFY(f.Item<QComboBox>(res::kDriveBox)->isEnabled());
    QVERIFY(f.Item<QLineEdit>(res::kFilterBox)->isEnabled());
    QCOMPARE(f.Item<QLineEdit>(res::kFilterBox)->text(), filter);
    // 10 is the top of the bar's range of 1 to 10: a search that ran to its end leaves the bar
    // full, also when it found nothing.
    QCOMPARE(f.Item<QProgressBar>(res::kProgress)->value(), 10);
    // A search that runs through is silent, even for the filters that match no file.
    QVERIFY(f.services.messages.empty());
}

void ScanRecoverTest::stateWhileScanning() {
    WindowFixture f("it_IT.UTF-8");
    auto* search = f.Item<QPushButton>(res::kSearchButton);
    auto* progress = f.Item<QProgressBar>(res::kProgress);
    bool checked = false;
    // The hook is called from the scan's pause, so the checks below see the window while click()
    // has not yet returned.
    f.services.onSleep = [&] {
        // One look is enough. The flag is set ahead of the checks because a failing QCOMPARE
        // returns from this lambda only, and the scan then goes on to its next pause.
        if (checked) return;
        checked = true;
        QCOMPARE(search->text(), QStringLiteral("Interrompi"));
        // The search button has to stay enabled because pressing it again is what stops the scan.
        // The other controls that could change what is being searched are locked.
        QVERIFY(search->isEnabled());
        QVERIFY(!f.Item<QPushButton>(res::kRecoverButton)->isEnabled());
        QVERIFY(!f.Item<QComboBox>(res::kDriveBox)->isEnabled());
        QVERIFY(!f.Item<QLineEdit>(res::kFilterBox)->isEnabled());
        QCOMPARE(progress->minimum(), 1);
        QCOMPARE(progress->maximum(), 10);
    };
    search->click();
    // Without this a scan that made no pause would pass, as none of the checks in the hook would
    // have run.
    QVERIFY(checked);
    QCOMPARE(search->text(), QStringLiteral("Cerca"));
    // The pause follows every record that reaches the name test, 10 ms each.
    QVERIFY(f.services.sleeps >= 4);
    QCOMPARE(f.services.lastSleep, std::chrono::milliseconds(10));
}

void ScanRecoverTest::pendingPaintBeforeEachPause() {
    WindowFixture f;
    // A hidden window gets no paint events, so it has to be on the screen before the watches can
    // note anything.
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* total = f.Item<QLabel>(res::kTotalCount);
    auto* progress = f.Item<QProgressBar>(res::kProgress);
    auto* list = f.Item<CResultList>(res::kResultList);
    PaintWatch count(total, [total] { return total->text(); });
    PaintWatch bar(progress, [progress] { return QString::number(progress->value()); });
    // The table draws its rows on the viewport, so the watch sits there and not on the list widget
    // itself.
    PaintWatch rows(list->viewport(), [list] { return QString::number(list->rowCount()); });
    int checked = 0;
    // Each watch holds what was last painted. If the label or the bar had changed without a
    // repaint, the noted text would lag behind the widget's present value and the comparison would
    // fail.
    f.services.onSleep = [&] {
        // What the record changed is on the screen before the pause, the new row included.
        QCOMPARE(count.painted, total->text());
        QCOMPARE(bar.painted, QString::number(progress->value()));
        QCOMPARE(rows.painted, QString::number(list->rowCount()));
        ++checked;
    };
    f.Item<QPushButton>(res::kSearchButton)->click();
    // A failed comparison leaves the hook before the counter goes up, so equal numbers mean that
    // every pause was checked to the end.
    QCOMPARE(checked, f.services.sleeps);
    QVERIFY(checked >= 4);
}

void ScanRecoverTest::secondPressStops_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("said");
    // %1 stands for the number of rows listed when the scan stopped; the test fills it in from the
    // list.
    QTest::newRow("Stop") << "en_US.UTF-8" << "The search was stopped: %1 files listed.";
    QTest::newRow("Interrompi") << "it_IT.UTF-8" << "Ricerca interrotta: %1 file elencati.";
}

void ScanRecoverTest::secondPressStops() {
    QFETCH(QString, locale);
    QFETCH(QString, said);
    WindowFixture f(locale.toUtf8().constData());
    auto* search = f.Item<QPushButton>(res::kSearchButton);
    // The second press arrives as an event that the scan's own pumping delivers.
    f.services.onSleep = [&] {
        // The counter already includes the pause that calls the hook, so 1 means the first pause.
        // A direct click here would run inside the pause; the queued call waits until the scan
        // processes events again.
        if (f.services.sleeps == 1) QMetaObject::invokeMethod(search, &QPushButton::click, Qt::QueuedConnection);
    };
    search->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    // The image has four deleted files, so fewer rows prove that the scan was cut short.
    QVERIFY(list->rowCount() < 4);
    QCOMPARE(f.services.sleeps, 2);  // the press is seen at the next record that reaches the name test
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QString::number(list->rowCount()));
    QVERIFY(search->text() == QStringLiteral("Search") || search->text() == QStringLiteral("Cerca"));
    QVERIFY(f.Item<QLineEdit>(res::kFilterBox)->isEnabled());
    // The list is not the whole drive's, and nothing shows it as such.
    QCOMPARE(f.services.Texts(), QStringList{said.arg(list->rowCount())});
    auto* progress = f.Item<QProgressBar>(res::kProgress);
    // A stopped scan puts the bar back to its start, whereas one that ran to its end leaves it at
    // 10.
    QCOMPARE(progress->value(), progress->minimum());
}

void ScanRecoverTest::noMatchIsSaid() {
    WindowFixture f("it_IT.UTF-8");
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* list = f.Item<CResultList>(res::kResultList);
    // Taken before any search, when the list is empty and has nothing to say; it is the picture
    // the later one must differ from.
    const QImage blank = list->viewport()->grab().toImage();
    f.Item<QLineEdit>(res::kFilterBox)->setText(QStringLiteral("nothing*"));
    f.Item<QPushButton>(res::kSearchButton)->click();
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(list->EmptyText(), QString::fromUtf8("Nessun file cancellato corrisponde al filtro."));
    // EmptyText() alone would only show that the text is set. Comparing the pixels shows that it
    // reaches the screen.
    QVERIFY(list->viewport()->grab().toImage() != blank);  // drawn in the list
    // An empty result is told in the list itself, without a message box to dismiss.
    QVERIFY(f.services.messages.empty());
    // A search that lists files takes the word away.
    f.Item<QLineEdit>(res::kFilterBox)->setText(QStringLiteral("*.txt"));
    f.Item<QPushButton>(res::kSearchButton)->click();
    QCOMPARE(list->rowCount(), 1);
    QVERIFY(list->EmptyText().isEmpty());
}

void ScanRecoverTest::closingEndsScan() {
    WindowFixture f;
    f.dialog->show();
    f.services.onSleep = [&] {
        // Closing is queued like the second press in secondPressStops, so it reaches the dialog
        // through the event processing of the running scan.
        if (f.services.sleeps == 1) QMetaObject::invokeMethod(f.dialog.get(), &QDialog::reject, Qt::QueuedConnection);
    };
    f.Item<QPushButton>(res::kSearchButton)->click();
    QVERIFY(!f.dialog->isVisible());
    // Closing ends the scan with no further pause, so the count stays at 1; a press of Stop is
    // noticed one record later and gives 2.
    QCOMPARE(f.services.sleeps, 1);
}

void ScanRecoverTest::rowLimit() {
    WindowFixture f("en_US.UTF-8", {WindowFixture::Image("many.img")});
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    // The row that goes over the limit is still added: 65,000 rows are accepted, the next one
    // makes 65,001 and brings the message.
    QCOMPARE(list->rowCount(), 65001);
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QStringLiteral("65001"));
    QCOMPARE(f.services.Texts(),
             QStringList{QStringLiteral("Found over 65,000 files, try to modify the filter and repeat the search!")});
    QCOMPARE(f.Item<QPushButton>(res::kSearchButton)->text(), QStringLiteral("Search"));
    // The limit ends the scan at once: no pause after the 65,001st row.
    QCOMPARE(f.services.sleeps, 65000);
}

void ScanRecoverTest::unreadableDrive_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message");
    QTest::newRow("English") << "en_US.UTF-8" << "The drive C: cannot be read: the boot sector cannot be read";
    QTest::newRow("Italian") << "it_IT.UTF-8"
                             << QString::fromUtf8("L'unità C: non si può leggere: impossibile leggere il settore di avvio");
}

void ScanRecoverTest::unreadableDrive() {
    QFETCH(QString, locale);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("gone.img"));
    // The test empties the image later on, so it works on a copy and leaves the shared fixture
    // whole for the others.
    QVERIFY(QFile::copy(QString::fromStdString(WindowFixture::Image("deleted.img")), copy));
    WindowFixture f(locale.toUtf8().constData(), {copy.toStdString()});
    // The drive has to be in the box before the file is emptied, so that the failure comes from
    // the search and not from the start-up.
    QCOMPARE(f.Item<QComboBox>(res::kDriveBox)->count(), 1);
    std::filesystem::resize_file(copy.toStdString(), 0);  // the medium went away after start-up

    f.Item<QPushButton>(res::kSearchButton)->click();
    QCOMPARE(f.services.Texts(), QStringList{message});
    QVERIFY(f.Item<QPushButton>(res::kSearchButton)->text() != QStringLiteral("Stop"));
    QVERIFY(f.Item<QComboBox>(res::kDriveBox)->isEnabled());
    // The scan fails at the boot sector, before any record is looked at, so it makes no pause.
    QCOMPARE(f.services.sleeps, 0);
}

void ScanRecoverTest::selectionByMouseAndKeyboard() {
    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    auto* recover = f.Item<QPushButton>(res::kRecoverButton);
    auto* selected = f.Item<QLabel>(res::kSelectedCount);
    QCOMPARE(list->rowCount(), 4);

    // Any change of the selection counts, whatever made it.
    const struct {
        const char* what;
        std::function<void()> act;
        // The number of rows selected after the step. Each step starts from the selection the one
        // before it left, so the order matters: Up leaves one row, and the two Shift+Up presses
        // widen that to two and then three.
        int count;
    } steps[] = {
        {"click", [&] { ClickRow(list, 0); }, 1},
        {"Ctrl+click", [&] { ClickRow(list, 2, Qt::ControlModifier); }, 2},
        {"Shift+click", [&] { ClickRow(list, 3, Qt::ShiftModifier); }, 3},
        {"Up", [&] { QTest::keyClick(list, Qt::Key_Up); }, 1},
        {"Shift+Up", [&] { QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier); }, 2},
        {"Shift+Up again", [&] { QTest::keyClick(list, Qt::Key_Up, Qt::ShiftModifier); }, 3},
        {"Ctrl+A", [&] { QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier); }, 4},
        {"click on empty space", [&] {
             // The point lies 5 pixels above the lower edge, which is empty only as long as the
             // four rows do not fill the viewport.
             QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                               QPoint(50, list->viewport()->height() - 5));
         }, 0},
    };
    for (const auto& step : steps) {
        step.act();
        // The label, the list's own answer and the state of the Recover button must agree after
        // each step, down to 0 rows, where Recover is switched off again.
        QVERIFY2(selected->text() == QString::number(step.count), step.what);
        QCOMPARE(list->SelectedRows().size(), step.count);
        QCOMPARE(recover->isEnabled(), step.count > 0);
    }

    // Tab leaves the list for the next control in template order, which wraps to the filter box.
    list->setFocus();
    // Tab is sent to the list itself, which must pass the focus on and not use the key to move
    // between cells.
    QTest::keyClick(list, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f.Item<QLineEdit>(res::kFilterBox));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), list);
}

void ScanRecoverTest::keyboardMovesByRows() {
    WindowFixture f;
    f.dialog->show();
    // Key events and focus need an active window; being merely exposed is not enough here.
    QVERIFY(QTest::qWaitForWindowActive(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    auto* selected = f.Item<QLabel>(res::kSelectedCount);
    QCOMPARE(list->rowCount(), 4);
    auto* drives = f.Item<QComboBox>(res::kDriveBox);
    // The list is entered with a real Tab press from the control before it, since arriving by
    // keyboard is the case under test.
    drives->setFocus(Qt::TabFocusReason);
    QTest::keyClick(drives, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), list);

    // From the drive box into the list: nothing is current unseen, the first Down takes row 1.
    const struct {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The row expected to be current, counted from 0.
        int current;
        // The rows expected to be selected, in rising order whichever way the selection grew:
        // Shift+Home goes from row 3 up to row 0 and still gives 0, 1, 2, 3.
        QList<int> rows;
    } steps[] = {
        {"Down", Qt::Key_Down, Qt::NoModifier, 0, {0}},
        {"Shift+Down", Qt::Key_Down, Qt::ShiftModifier, 1, {0, 1}},
        {"Shift+Down again", Qt::Key_Down, Qt::ShiftModifier, 2, {0, 1, 2}},
        {"Shift+Up", Qt::Key_Up, Qt::ShiftModifier, 1, {0, 1}},
        {"End", Qt::Key_End, Qt::NoModifier, 3, {3}},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier, 0, {0, 1, 2, 3}},
        {"Home", Qt::Key_Home, Qt::NoModifier, 0, {0}},
        {"Shift+PgDown", Qt::Key_PageDown, Qt::ShiftModifier, 3, {0, 1, 2, 3}},
        {"PgUp", Qt::Key_PageUp, Qt::NoModifier, 0, {0}},
        {"Right keeps the row", Qt::Key_Right, Qt::NoModifier, 0, {0}},
        {"Shift+End", Qt::Key_End, Qt::ShiftModifier, 3, {0, 1, 2, 3}},
    };
    for (const auto& step : steps) {
        QTest::keyClick(list, step.key, step.modifiers);
        // The current row and the selection are checked apart, because Shift with a movement key
        // moves the one and stretches the other.
        QVERIFY2(list->currentIndex().row() == step.current, step.what);
        QVERIFY2(list->SelectedRows() == step.rows, step.what);
        QVERIFY2(selected->text() == QString::number(step.rows.size()), step.what);
        // The current item lies in a column that shows.
        QVERIFY2(list->visualRect(list->currentIndex()).width() > 0, step.what);
    }

    // The focus and the current row are drawn: with the focus elsewhere and the same selection,
    // the list's frame and its current row look otherwise.
    QTest::keyClick(list, Qt::Key_Home);
    // Both pictures are taken with row 0 current and selected, so that only the focus can account
    // for a difference.
    const QImage focused = list->grab().toImage();
    f.Item<QLineEdit>(res::kFilterBox)->setFocus();
    const QImage elsewhere = list->grab().toImage();
    // Compares the two pictures pixel by pixel inside `area`, edges included, and stops at the
    // first difference. The area is in the list's own coordinates, as the pictures show the whole
    // widget.
    const auto differs = [&](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (focused.pixel(x, y) != elsewhere.pixel(x, y)) return true;
        return false;
    };
    // The topmost line of pixels belongs to the list's frame.
    QVERIFY(differs(QRect(0, 0, list->width(), 1)));
    // visualRect counts from the viewport's corner, the pictures from the list's, so the rectangle
    // is moved by the position of the viewport within the list.
    QVERIFY(differs(list->visualRect(list->model()->index(0, 1)).translated(list->viewport()->pos())));
}

void ScanRecoverTest::keyboardWalk_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("message");
    QTest::newRow("English") << "en_US.UTF-8" << "2 files recovered!\nFolder: %1";
    QTest::newRow("Italian") << "it_IT.UTF-8" << "2 file recuperati!\nCartella: %1";
}

void ScanRecoverTest::keyboardWalk() {
    QFETCH(QString, locale);
    QFETCH(QString, message);
    QTemporaryDir target;
    const std::string image = WindowFixture::Image("deleted.img");
    // The same image given twice makes two drives, C: and D:, with the same files, so the second
    // can be picked without another fixture.
    WindowFixture f(locale.toUtf8().constData(), {image, image});
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowActive(f.dialog.get()));
    f.services.savePath = target.filePath(QStringLiteral("output.txt"));
    auto* filter = f.Item<QLineEdit>(res::kFilterBox);
    auto* drives = f.Item<QComboBox>(res::kDriveBox);
    auto* list = f.Item<CResultList>(res::kResultList);
    // Keys go to whichever control has the focus, as they would for a user. A wrong tab order
    // therefore sends them astray and shows up in the checks.
    const auto key = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    };
    const auto focus = [] { return QApplication::focusWidget(); };

    // Step 1: past Search (Recover waits for a selection) to the drive box, and the second drive.
    QCOMPARE(focus(), filter);
    key(Qt::Key_Tab);
    QCOMPARE(focus(), f.Item<QPushButton>(res::kSearchButton));
    key(Qt::Key_Tab);
    QCOMPARE(focus(), drives);
    key(Qt::Key_Down);
    QCOMPARE(drives->currentText(), QStringLiteral("D:"));
    // Step 2: back to the filter, a filter typed over the old one, Enter searches.
    key(Qt::Key_Backtab);
    // Two steps back: from the drive box to Search, then to the filter. Recover lies between the
    // drive box and Search but is disabled and so passed over.
    key(Qt::Key_Backtab);
    QCOMPARE(focus(), filter);
    // Coming in by Tab or Shift+Tab makes a line edit select its whole text, so typing replaces
    // the old filter and does not add to it.
    QTest::keyClicks(filter, QStringLiteral("*.doc"));
    key(Qt::Key_Return);
    QCOMPARE(Column(list, 1), (QStringList{"report.doc", "budget.doc"}));
    // Step 3: the filter box waited during the scan, the focus went on to Search; on to the list,
    // both rows, round to Recover and Space.
    QCOMPARE(focus(), f.Item<QPushButton>(res::kSearchButton));
    key(Qt::Key_Tab);
    QCOMPARE(focus(), drives);
    key(Qt::Key_Tab);
    QCOMPARE(focus(), list);
    key(Qt::Key_Down);
    key(Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(f.Item<QLabel>(res::kSelectedCount)->text(), QStringLiteral("2"));
    // With two rows selected Recover is enabled and takes part in the tab order, so three steps
    // lead from the list over the filter and Search to it.
    for (int i = 0; i < 3; ++i) key(Qt::Key_Tab);
    QCOMPARE(focus(), f.Item<QPushButton>(res::kRecoverButton));
    key(Qt::Key_Space);

    QCOMPARE(f.services.Texts(), QStringList{message.arg(target.path())});
    const QString expected = QString::fromStdString(WindowFixture::Dir()) + QStringLiteral("/expected/");
    for (const char* name : {"report.doc", "budget.doc"})
        QCOMPARE(ReadAll(target.filePath(QString::fromLatin1(name))), ReadAll(expected + QString::fromLatin1(name)));
    // Rows whose files were recovered leave the list; here that was both of them.
    QCOMPARE(list->rowCount(), 0);
}

void ScanRecoverTest::namesForAssistiveTools_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("names");  // filter box, drive box, list, record column, progress
    QTest::newRow("English") << "en_US.UTF-8"
                             << QStringList{"Filter", "Driver", "Deleted files", "Record", "Progress"};
    QTest::newRow("Italian") << "it_IT.UTF-8"
                             << QStringList{"Filtro", QString::fromUtf8("Unità"), "File cancellati", "Record",
                                            "Avanzamento"};
}

void ScanRecoverTest::namesForAssistiveTools() {
    QFETCH(QString, locale);
    QFETCH(QStringList, names);
    WindowFixture f(locale.toUtf8().constData());
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    // The search gives the table the rows whose cells are checked further down.
    f.Item<QPushButton>(res::kSearchButton)->click();
    const auto of = [](QWidget* widget) { return QAccessible::queryAccessibleInterface(widget); };
    // True when `label` is among the controls that the accessibility interface of `control`
    // reports as its labels. It asks the labelled control, so it tests what a screen reader finds
    // when the focus arrives there.
    const auto labelledBy = [&](int control, int label) {
        for (const auto& [other, relation] : of(f.dialog->GetDlgItem(control))->relations(QAccessible::Label))
            if (other->object() == f.dialog->GetDlgItem(label)) return true;
        return false;
    };
    // Each label names the control beside it.
    QVERIFY(labelledBy(res::kDriveBox, res::kDriveLabel));
    QVERIFY(labelledBy(res::kFilterBox, res::kFilterLabel));
    // A table tells no relations of its own; its label tells whom it labels.
    const auto labels = of(f.dialog->GetDlgItem(res::kStep3Hint))->relations(QAccessible::Labelled);
    // Asked from the other side: the hint must report the result list as the first thing it
    // labels.
    QVERIFY(!labels.isEmpty() && labels.front().first->object() == f.dialog->GetDlgItem(res::kResultList));
    QVERIFY(labelledBy(res::kTotalCount, res::kTotalLabel));
    QVERIFY(labelledBy(res::kSelectedCount, res::kSelectedLabel));
    QCOMPARE(of(f.dialog->GetDlgItem(res::kFilterBox))->text(QAccessible::Name), names[0]);
    // Qt names a combo box by its value on Linux; the name is there for the other platforms.
    QCOMPARE(f.dialog->GetDlgItem(res::kDriveBox)->accessibleName(), names[1]);
    QAccessibleInterface* list = of(f.dialog->GetDlgItem(res::kResultList));
    QCOMPARE(list->text(QAccessible::Name), names[2]);
    // The hint for step 3 serves the list twice: it is linked as a label and its text is the
    // list's description.
    QCOMPARE(list->text(QAccessible::Description), f.Item<QLabel>(res::kStep3Hint)->text());
    QCOMPARE(of(f.dialog->GetDlgItem(res::kProgress))->text(QAccessible::Name), names[4]);

    // The hidden column's cells say what their number is; the others are their text.
    QAccessibleTableInterface* table = list->tableInterface();
    QVERIFY(table != nullptr);
    auto* rows = f.Item<CResultList>(res::kResultList);
    // The name is the word for the record column, a blank and the number in the cell, since a bare
    // number would not say what it counts.
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), names[3] + QLatin1Char(' ') + rows->item(0, 0)->text());
    QCOMPARE(table->cellAt(0, 1)->text(QAccessible::Name), QStringLiteral("report.doc"));
    QCOMPARE(table->columnDescription(1), rows->horizontalHeaderItem(1)->text());
    // The headers are looked for among the list's children. The record column is hidden from view,
    // yet its header must still be there under its name.
    bool recordHeader = false;
    for (int i = 0; i < list->childCount(); ++i) {
        QAccessibleInterface* child = list->child(i);
        if (child->role() == QAccessible::ColumnHeader && child->text(QAccessible::Name) == names[3])
            recordHeader = true;
    }
    QVERIFY(recordHeader);
}

void ScanRecoverTest::driveChangeEmptiesList() {
    const std::string image = WindowFixture::Image("deleted.img");
    WindowFixture f("en_US.UTF-8", {image, image});
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* drives = f.Item<QComboBox>(res::kDriveBox);
    QCOMPARE(drives->count(), 2);
    QCOMPARE(drives->itemText(1), QStringLiteral("D:"));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    // Selects a row first, so that the change of drive has a selection and an enabled Recover
    // button to undo.
    ClickRow(list, 1);
    QVERIFY(f.Item<QPushButton>(res::kRecoverButton)->isEnabled());

    drives->setFocus();
    QTest::keyClick(drives, Qt::Key_Down);  // picks D:
    QCOMPARE(drives->currentIndex(), 1);
    QCOMPARE(list->rowCount(), 0);
    // The total is the count of the last search and is not reset by the change of drive, although
    // the list is now empty.
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QStringLiteral("4"));
    // The selection went with the rows: nothing is counted or can be recovered.
    QCOMPARE(f.Item<QLabel>(res::kSelectedCount)->text(), QStringLiteral("0"));
    QVERIFY(!f.Item<QPushButton>(res::kRecoverButton)->isEnabled());
}

void ScanRecoverTest::enterStartsSearch() {
    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* filter = f.Item<QLineEdit>(res::kFilterBox);
    filter->setFocus();
    filter->setText(QStringLiteral("*.txt"));
    QTest::keyClick(filter, Qt::Key_Return);
    // Enter runs the whole search before keyClick returns, just as a click on the button does.
    QCOMPARE(Column(f.Item<CResultList>(res::kResultList), 1), QStringList{"notes.txt"});
    // Enter in a dialog commonly presses its default button and may close it; here it must only
    // search.
    QVERIFY(f.dialog->isVisible());
}

void ScanRecoverTest::recover_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("typed");  // the name typed in the save dialog
    QTest::newRow("English") << "en_US.UTF-8"
                             << "Select the directory where to save the files"
                             << "2 files recovered!\nFolder: %1" << "output.txt";
    QTest::newRow("Italian") << "it_IT.UTF-8"
                             << "Seleziona la cartella dove recuperare i file"
                             << "2 file recuperati!\nCartella: %1" << "output.txt";
    // A new folder's name typed in the dialog means the folder it would lie in; the message says so.
    QTest::newRow("a typed folder name") << "en_US.UTF-8"
                                         << "Select the directory where to save the files"
                                         << "2 files recovered!\nFolder: %1" << "New folder";
}

void ScanRecoverTest::recover() {
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, message);
    QFETCH(QString, typed);
    QTemporaryDir target;
    WindowFixture f(locale.toUtf8().constData());
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    ClickRow(list, 3);
    // Row 3 is clicked before row 1, so the outcome must not depend on the order in which the rows
    // were chosen.
    ClickRow(list, 1, Qt::ControlModifier);  // photo.jpg and budget.doc, chosen out of order

    // This is the path the save dialog will hand back. Only the folder part decides where the
    // files go; the name typed is not used for any of them.
    f.services.savePath = target.filePath(typed);
    f.Item<QPushButton>(res::kRecoverButton)->click();

    QCOMPARE(f.services.saveTitle, title);
    QCOMPARE(f.services.saveInitialName, QStringLiteral("output.txt"));
    // An image never lies under the target folder: no warning, only the result.
    QCOMPARE(f.services.Texts(), QStringList{message.arg(target.path())});
    const QString expected = QString::fromStdString(WindowFixture::Dir()) + QStringLiteral("/expected/");
    for (const char* name : {"photo.jpg", "budget.doc"})
        QCOMPARE(ReadAll(target.filePath(QString::fromLatin1(name))), ReadAll(expected + QString::fromLatin1(name)));
    QCOMPARE(QDir(target.path()).entryList(QDir::Files).size(), 2);  // "output.txt" is not made

    // The rows left over keep their order, and the selection is empty because the selected rows
    // are gone.
    QCOMPARE(Column(list, 1), (QStringList{"report.doc", "notes.txt"}));
    QCOMPARE(f.Item<QLabel>(res::kSelectedCount)->text(), QStringLiteral("0"));
    // The total goes on telling what the search found, so recovering two files does not lower it.
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QStringLiteral("4"));
    QCOMPARE(f.Item<QProgressBar>(res::kProgress)->value(), 10);
}

void ScanRecoverTest::recoverKeepsExistingFiles() {
    QTemporaryDir target;
    QFile existing(target.filePath(QStringLiteral("notes.txt")));
    QVERIFY(existing.open(QIODevice::WriteOnly));
    // The text differs from the deleted file's content, so an overwritten file could not be
    // mistaken for the one that was there.
    existing.write("mine");
    existing.close();

    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QLineEdit>(res::kFilterBox)->setText(QStringLiteral("notes.txt"));
    f.Item<QPushButton>(res::kSearchButton)->click();
    ClickRow(f.Item<CResultList>(res::kResultList), 0);
    f.services.savePath = target.filePath(QStringLiteral("output.txt"));
    f.Item<QPushButton>(res::kRecoverButton)->click();

    QCOMPARE(ReadAll(target.filePath(QStringLiteral("notes.txt"))), QByteArray("mine"));
    // The number goes before the extension, so notes.txt becomes "notes (2).txt" and keeps its
    // type. The message names the new file, as the user would otherwise look for the old name.
    QCOMPARE(ReadAll(target.filePath(QStringLiteral("notes (2).txt"))),
             ReadAll(QString::fromStdString(WindowFixture::Dir()) + QStringLiteral("/expected/notes.txt")));
    QCOMPARE(f.services.Texts(), QStringList{QStringLiteral("1 files recovered!\nFolder: %1\nnotes.txt: saved as notes (2).txt").arg(target.path())});
}

void ScanRecoverTest::recoverCancelled() {
    QTemporaryDir target;
    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    ClickRow(list, 0);
    // An empty optional stands for a dialog closed without a choice. The rows, the selection and
    // the absence of messages must then be just as before the press.
    f.services.savePath.reset();  // the user closes the save dialog
    f.Item<QPushButton>(res::kRecoverButton)->click();
    QCOMPARE(list->rowCount(), 4);
    QCOMPARE(f.Item<QLabel>(res::kSelectedCount)->text(), QStringLiteral("1"));
    QVERIFY(f.services.messages.empty());
}

void ScanRecoverTest::recoverDuringScan() {
    QTemporaryDir target;
    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    auto* list = f.Item<CResultList>(res::kResultList);
    auto* recover = f.Item<QPushButton>(res::kRecoverButton);
    f.services.savePath = target.filePath(QStringLiteral("output.txt"));
    // The list stays live while the scan runs: a click enables Recover, which runs inside the scan.
    f.services.onSleep = [&] {
        // By the second pause row 0 is in the list. The test for exactly 2 also keeps the recovery
        // from starting again when its own pause calls this hook from within.
        if (f.services.sleeps != 2) return;
        ClickRow(list, 0);
        QVERIFY(recover->isEnabled());
        recover->click();
    };
    f.Item<QPushButton>(res::kSearchButton)->click();

    QCOMPARE(f.services.Texts(), QStringList{QStringLiteral("1 files recovered!\nFolder: %1").arg(target.path())});
    QCOMPARE(ReadAll(target.filePath(QStringLiteral("report.doc"))),
             ReadAll(QString::fromStdString(WindowFixture::Dir()) + QStringLiteral("/expected/report.doc")));
    // The scan went on after it and added the later rows at the end.
    QCOMPARE(Column(list, 1), (QStringList{"photo.jpg", "notes.txt", "budget.doc"}));
    // The count covers the file recovered along the way: one row has left the list, and the three
    // in it make up the rest of the four.
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QStringLiteral("4"));
    // The only selected row went away with its recovery, and the rows added later are not
    // selected.
    QVERIFY(!recover->isEnabled());
}

void ScanRecoverTest::stopDuringRecovery_data() {
    QTest::addColumn<bool>("escape");     // Escape, or the close box
    QTest::addColumn<bool>("afterLast");  // in the pause after the last file, or inside the large one
    QTest::newRow("Escape") << true << false;
    QTest::newRow("close box") << false << false;
    QTest::newRow("close box after the last file") << false << true;
}

void ScanRecoverTest::stopDuringRecovery() {
    QFETCH(bool, escape);
    QFETCH(bool, afterLast);
    QTemporaryDir target;
    WindowFixture f("en_US.UTF-8", {WindowFixture::Image("large.img")});
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    QCOMPARE(Column(list, 1), (QStringList{"letter.txt", "video.avi"}));
    list->selectAll();
    f.services.savePath = target.filePath(QStringLiteral("output.txt"));

    // The stop arrives as input while the large file is being copied, after the small one.
    bool stopped = false;
    // The pauses of the recovery are counted on from those of the scan: this number plus 1 is the
    // pause after the first file, plus 2 the one after the second.
    const int scanPauses = f.services.sleeps;
    // The events are posted, not sent, so they wait until the recovery processes its events, as
    // real input would. Qt takes ownership of a posted event and deletes it.
    const auto stop = [&] {
        stopped = true;
        // A key press goes to the control with the focus; the dialog itself takes it when no
        // control has one.
        QWidget* to = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : f.dialog.get();
        if (escape)
            QCoreApplication::postEvent(to, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
        else
            QCoreApplication::postEvent(f.dialog.get(), new QCloseEvent);
    };
    connect(f.Item<QProgressBar>(res::kProgress), &QProgressBar::valueChanged, this, [&] {
        // Exactly one pause since the scan means that letter.txt is done, so a move of the bar now
        // comes from the copying of video.avi. The flag keeps later moves from posting a second
        // stop.
        if (!afterLast && !stopped && f.services.sleeps == scanPauses + 1) stop();
    });
    // Set only after the search, so the scan's pauses do not reach it.
    f.services.onSleep = [&] {
        if (afterLast && f.services.sleeps == scanPauses + 2) stop();
    };
    f.Item<QPushButton>(res::kRecoverButton)->click();
    // Guards against a run in which the moment for the stop never came and the recovery simply
    // finished.
    QVERIFY(stopped);

    const QString expected = QString::fromStdString(WindowFixture::Dir()) + QStringLiteral("/expected/");
    // Hidden and system entries are listed too, so that a leftover of the unfinished file would be
    // found whatever its name.
    const QStringList written =
        QDir(target.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(ReadAll(target.filePath(QStringLiteral("letter.txt"))), ReadAll(expected + QStringLiteral("letter.txt")));
    if (afterLast) {
        // Nothing was left to stop: both files, and the window closes after the report.
        QCOMPARE(f.services.Texts(), QStringList{QStringLiteral("2 files recovered!\nFolder: %1").arg(target.path())});
        QCOMPARE(written, (QStringList{"letter.txt", "video.avi"}));
        QCOMPARE(list->rowCount(), 0);
    } else {
        // The file before it is on the disk and reported; the one being copied left no trace.
        QCOMPARE(f.services.Texts(),
                 QStringList{
                     QStringLiteral("1 files recovered!\nFolder: %1\nStopped: 1 of the selected files were left out.")
                         .arg(target.path())});
        QCOMPARE(written, QStringList{"letter.txt"});
        QCOMPARE(Column(list, 1), QStringList{"video.avi"});
    }
    // The window closes once the report is shown.
    QVERIFY(!f.dialog->isVisible());
    QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
    QVERIFY(!f.dialog->ClosedByCheck());
}

void ScanRecoverTest::warningForFolderOnScannedDrive_data() {
    QTest::addColumn<bool>("answerOk");
    QTest::addColumn<bool>("throughLoop");  // the volume mounted through a loop device, or from the image
    QTest::addColumn<bool>("driveIsImage"); // the drive offered is the image file, not the device
    QTest::newRow("loop device, Cancel") << false << true << false;
    QTest::newRow("loop device, OK") << true << true << false;
    QTest::newRow("image behind a loop device") << false << true << true;
    QTest::newRow("image mounted by ntfs-3g") << false << false << true;
}

void ScanRecoverTest::warningForFolderOnScannedDrive() {
    QFETCH(bool, answerOk);
    QFETCH(bool, throughLoop);
    QFETCH(bool, driveIsImage);
    // Declared before the fixture and so destroyed after it: the window is gone by the time the
    // volume is unmounted and the device detached.
    MountedLoop loop(QString::fromStdString(WindowFixture::Image("deleted.img")), throughLoop);
    // Attaching and mounting need rights that an ordinary test run may not have, so the test is
    // skipped then and not failed.
    if (!loop.Ready()) QSKIP("needs losetup and an ntfs-3g mount (root)");
    // The drive offered and the source of the mount can differ: in the third row the image is the
    // drive while the volume is mounted from the loop device on top of it. The warning is expected
    // all the same.
    WindowFixture f("en_US.UTF-8", {(driveIsImage ? loop.Image() : loop.Device()).toStdString()});
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);
    QCOMPARE(list->rowCount(), 4);
    ClickRow(list, 0);

    // A folder of the very volume being scanned (mounted read-only, so nothing can land there).
    f.services.savePath = loop.MountPoint() + QStringLiteral("/output.txt");
    // The answer the fixture gives to the warning: OK or Cancel.
    f.services.answerOk = answerOk;
    f.Item<QPushButton>(res::kRecoverButton)->click();
    QVERIFY(!f.services.messages.empty());
    QCOMPARE(f.services.messages[0].text,
             QStringLiteral("For best chances, you should choose a different drive or partition from where are files "
                            "to recover, do you want to continue anyway ?"));
    QVERIFY(f.services.messages[0].withCancel);
    // Cancel ends the matter at the warning: no report follows and the list keeps its four rows.
    if (!answerOk) {
        QCOMPARE(f.services.messages.size(), std::size_t{1});
        QCOMPARE(list->rowCount(), 4);
        return;
    }
    // Going on anyway: the file cannot be written there, which is said, and its row stays.
    QCOMPARE(f.services.messages.size(), std::size_t{2});
    // Only the start is compared, up to the opening bracket, because the reason given after it is
    // not part of what this test fixes.
    QVERIFY2(f.services.messages[1].text.startsWith(
                 QStringLiteral("0 files recovered!\nFolder: %1\n1 files could not be recovered.\nreport.doc: not recovered (").arg(loop.MountPoint())),
             qPrintable(f.services.messages[1].text));
    QCOMPARE(list->rowCount(), 4);
}

// Supplies main() with a QApplication, which the widgets need. The .moc file comes after it
// because the class with Q_OBJECT is declared in this source and not in a header.
QTEST_MAIN(ScanRecoverTest)
#include "ScanRecoverTest.moc"
