// The main window without a scan: start-up state, texts in both languages, layout from the
// template, artwork, the checks at first show and the small handlers.
#include "WindowFixture.h"

#include "app/CRecoverApp.h"
#include "app/CResultList.h"
#include "app/CellFont.h"
#include "app/DialogUnits.h"
#include "app/QtDialogServices.h"
#include "app/UiText.h"
#include "res/ArtPainter.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"
#include "res/StringTable.h"
#include "res/VersionInfo.h"

#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QMessageBox>
#include <QSet>
#include <QTemporaryDir>
#include <QToolButton>

#include <cerrno>
#include <filesystem>
#include <functional>

// Qt Test runs the private slots in the order declared here, and a slot with a `_data` partner
// runs once per row of that partner's table. Apart from the few tests that build a table or a
// service themselves, each test makes its own WindowFixture, so dialog, drive table and recorded
// messages start afresh. LC_ALL is the exception: it belongs to the process and stays as the last
// test set it, so a test that depends on the language sets it before it builds the dialog. Dialog
// tests read the messages back from ScriptedServices, while messageBoxDefaults and folderPicker
// drive real Qt dialogs through QtDialogServices.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void initialState();
    void texts_data();
    void texts();
    void volumeStatusWorded();
    void dialogUnits_data();
    void dialogUnits();
    void layoutFollowsTemplate();
    void fonts();
    void textsFit_data();
    void textsFit();
    void markers();
    void icon();
    void firstShow_data();
    void firstShow();
    void namedImagesComeFirst();
    void refusedImagesAreSaid_data();
    void refusedImagesAreSaid();
    void filterLimit();
    void searchWithoutDrive();
    void escapeCloses();
    void messageBoxDefaults_data();
    void messageBoxDefaults();
    void folderPicker();
    void desktopEntryMatchesVersionBlock();
};

void WindowTest::initialState() {
    WindowFixture f;
    CRecoverDlg& d = *f.dialog;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));

    QCOMPARE(d.windowTitle(), QStringLiteral("Vantreo"));
    QVERIFY(!(d.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    // Equal minimum and maximum sizes are how a fixed-size window shows itself: the user cannot
    // drag the border.
    QCOMPARE(d.minimumSize(), d.maximumSize());

    auto* search = f.Item<QPushButton>(res::kSearchButton);
    QCOMPARE(search->text(), QStringLiteral("Search"));
    QVERIFY(search->isEnabled() && search->isDefault());
    QVERIFY(!f.Item<QPushButton>(res::kRecoverButton)->isEnabled());

    auto* drives = f.Item<QComboBox>(res::kDriveBox);
    QCOMPARE(drives->count(), 1);
    QCOMPARE(drives->currentText(), QStringLiteral("C:"));
    // The box shows only the drive letter, so the tooltip is where the user can tell which image
    // stands behind it.
    QVERIFY(drives->toolTip().contains(QStringLiteral("deleted.img")));

    auto* filter = f.Item<QLineEdit>(res::kFilterBox);
    QCOMPARE(filter->text(), QStringLiteral("*.*"));
    QCOMPARE(filter->maxLength(), 30);
    QCOMPARE(QApplication::focusWidget(), filter);

    auto* list = f.Item<CResultList>(res::kResultList);
    QCOMPARE(list->rowCount(), 0);
    QCOMPARE(list->columnCount(), 3);
    // Column 0 exists but has no width, so the user sees two columns. Code that addresses cells by
    // number must still count it: the names are in column 1 and the times in column 2.
    const int widths[] = {0, 410, 150};
    for (int column = 0; column < 3; ++column) QCOMPARE(list->horizontalHeader()->sectionSize(column), widths[column]);
    QVERIFY(list->showGrid());
    QVERIFY(list->horizontalHeader()->sectionsMovable());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);

    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QStringLiteral("0"));
    QCOMPARE(f.Item<QLabel>(res::kSelectedCount)->text(), QStringLiteral("0"));
    QVERIFY(f.services.messages.empty());

    // Tab order is template order over the tab stops.
    QWidget* expected[] = {filter, search, f.Item<QPushButton>(res::kRecoverButton), drives, list};
    for (QWidget* widget : expected) {
        widget->setEnabled(true);
    }
    // The walk starts at the filter, which has the focus at start-up, and compares the four stops
    // after it with the expected order.
    QWidget* at = filter;
    for (int i = 1; i < 5; ++i) {
        // Qt's focus chain also links labels, frames and inner widgets. After one step the loop
        // goes on past everything with NoFocus, so only real tab stops are compared. The chain is
        // a ring that contains the filter, so the inner loop ends.
        at = at->nextInFocusChain();
        while (at->focusPolicy() == Qt::NoFocus) at = at->nextInFocusChain();
        QCOMPARE(at, expected[i]);
    }
}

void WindowTest::texts_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("italian");
    QTest::newRow("it_IT is 1040") << "it_IT.UTF-8" << true;
    // Swiss Italian expects the English texts. Choosing the language by the "it" prefix alone
    // would pass the other two rows and fail this one.
    QTest::newRow("it_CH is 2064") << "it_CH.UTF-8" << false;
    QTest::newRow("en_US is 1033") << "en_US.UTF-8" << false;
}

void WindowTest::texts() {
    QFETCH(QString, locale);
    QFETCH(bool, italian);
    // The fixture sets LC_ALL before it creates the dialog, so the locale has to be given to the
    // constructor; setting it afterwards would be too late for the texts compared here.
    WindowFixture f(locale.toUtf8().constData());

    // The comparison is exact, down to the space after the colon in the English filter label. A
    // change of wording in the string table has to be made here too.
    const struct {
        int id;
        const char* english;
        const char* italian;
    } captions[] = {
        {res::kDriveLabel, "Driver:", "Unità:"},
        {res::kFilterLabel, "Filter: ", "Filtro:"},
        {res::kHeadline, "Recovers your lost files in just three simple steps!!!",
         "Recupera i tuoi file cancellati in tre semplici passi!!!"},
        {res::kStep1Hint, "Select the Partition or Drive based on NTFS Filesystem to retrieve deleted files.",
         "Seleziona la Partizione o Disco basato su Filesystem NTFS che contiene i file cancellati."},
        {res::kStep2Hint, "You can use wildcards. The search can may take few minutes.",
         "Puoi usare caratteri Jolly. Attendere, la ricerca può impiegare alcuni minuti."},
        {res::kStep3Hint,
         "Select the deleted files from the list (multiselect with LEFT MOUSE BUTTON and CTRL or SHIFT).",
         "Seleziona i file da recuperare dalla lista (Selezione multipla con TASTO SINISTRO MOUSE e CTRL o SHIFT)."},
        {res::kTotalLabel, "Total Files:", "File Trovati:"},
        {res::kSelectedLabel, "Selected Files:", "File Selezionati:"},
    };
    for (const auto& caption : captions)
        QCOMPARE(f.Item<QLabel>(caption.id)->text(), QString::fromUtf8(italian ? caption.italian : caption.english));
    QCOMPARE(f.Item<QPushButton>(res::kSearchButton)->text(), QString::fromUtf8(italian ? "Cerca" : "Search"));
    QCOMPARE(f.Item<QPushButton>(res::kRecoverButton)->text(), QString::fromUtf8(italian ? "Ripristina" : "Recover"));

    // Only headers 1 and 2 are compared, because column 0 has no width and its header is not seen.
    auto* header = f.Item<CResultList>(res::kResultList);
    QCOMPARE(header->horizontalHeaderItem(1)->text(), QString::fromUtf8(italian ? "Nome File" : "File Name"));
    QCOMPARE(header->horizontalHeaderItem(2)->text(), QString::fromUtf8(italian ? "Data" : "Time"));

    QCOMPARE(f.Item<QLabel>(res::kFooter)->text(), QString::fromUtf8(italian ? "Legge l'unità, non vi scrive mai."
                                                                             : "Reads the drive, never writes to it."));
    // The same in both languages.
    QCOMPARE(f.dialog->windowTitle(), QStringLiteral("Vantreo"));
}

void WindowTest::volumeStatusWorded() {
    // Every state has its own wording in each language, none falls through to the default.
    const app::UiText english(os::UserLanguage::kEnglishUnitedStates), italian(os::UserLanguage::kItalian);
    // A set keeps equal texts once, so two states that share a wording, or one wording used in
    // both languages, make the final count too small.
    QSet<QString> seen;
    const ntfs::VolumeStatus states[] = {ntfs::VolumeStatus::Ready,       ntfs::VolumeStatus::NotNtfs,
                                         ntfs::VolumeStatus::ShortBootSector, ntfs::VolumeStatus::BadGeometry,
                                         ntfs::VolumeStatus::NoVolumeInformation, ntfs::VolumeStatus::NoMftData,
                                         ntfs::VolumeStatus::BitLocker, ntfs::VolumeStatus::Luks};
    for (const ntfs::VolumeStatus status : states) {
        seen.insert(english.Volume(status));
        seen.insert(italian.Volume(status));
    }
    // 99 is not one of the listed states, so it brings out the fallback text. With that text in
    // the set, a state that falls through to it adds nothing new and is noticed.
    seen.insert(english.Volume(static_cast<ntfs::VolumeStatus>(99)));
    seen.insert(italian.Volume(static_cast<ntfs::VolumeStatus>(99)));
    // Eight states in two languages give 16 texts, and the two fallbacks make 18. If one state had
    // no English wording of its own, the count would be 17. A new state is covered only when it is
    // added to the list above and the 8 is raised with it.
    QCOMPARE(seen.size(), 2 * 8 + 2);
    QCOMPARE(english.Volume(ntfs::VolumeStatus::NotNtfs), QStringLiteral("not an NTFS volume"));
    QCOMPARE(italian.Volume(ntfs::VolumeStatus::NotNtfs), QString::fromUtf8("non è un volume NTFS"));
}

void WindowTest::dialogUnits_data() {
    QTest::addColumn<int>("baseX");
    QTest::addColumn<int>("baseY");
    QTest::addColumn<QRect>("units");
    // Both rectangles are x, y, width, height. In the first row the width is the value that needs
    // rounding: 91 * 9 / 4 = 204.75 becomes 205, while 64 * 9 / 4 = 144 and 56 * 18 / 8 = 126 come
    // out even.
    QTest::addColumn<QRect>("pixels");
    // x * baseX / 4 and y * baseY / 8, each rounded half up on its own.
    QTest::newRow("filter box") << 9 << 18 << QRect(64, 56, 91, 12) << QRect(144, 126, 205, 27);
    // Here 1 * 6 / 4 = 1.5 becomes 2 and 3 * 6 / 4 = 4.5 becomes 5, while 5 * 13 / 8 = 8.125
    // becomes 8. Taking the width from rounded edges would give 6 - 2 = 4 instead of 5, so this
    // row also shows that a size does not depend on the position.
    QTest::newRow("halves round up") << 6 << 13 << QRect(1, 1, 3, 5) << QRect(2, 2, 5, 8);
    QTest::newRow("zero") << 7 << 16 << QRect(0, 0, 0, 0) << QRect(0, 0, 0, 0);
}

void WindowTest::dialogUnits() {
    QFETCH(int, baseX);
    QFETCH(int, baseY);
    QFETCH(QRect, units);
    QFETCH(QRect, pixels);
    const app::DialogUnits du(baseX, baseY);
    QCOMPARE(du.ToPixels(units.x(), units.y(), units.width(), units.height()), pixels);
}

void WindowTest::layoutFollowsTemplate() {
    WindowFixture f;
    CRecoverDlg& d = *f.dialog;
    const res::DialogTemplate& t = res::DialogTemplate::Main();
    // The expected layout is worked out from the template's own font and not from fixed pixel
    // numbers, because the base units follow the font the machine really has.
    QFont font(QString::fromUtf8(t.fontFace.data(), t.fontFace.size()));
    font.setPointSize(t.fontPoints);
    const app::DialogUnits du(font);
    // With a base of zero every expected size would be zero too, and the comparisons below would
    // say nothing about the layout.
    QVERIFY(du.BaseX() > 0 && du.BaseY() > 0);
    QCOMPARE(d.size(), QSize(du.ToPixelsX(t.cx), du.ToPixelsY(t.cy)));

    for (const res::DialogControl& c : t.controls) {
        if (c.id == res::kUnaddressed || c.id == res::kDriveBox) continue;  // the combo keeps its own height
        QCOMPARE(d.GetDlgItem(c.id)->geometry(), du.ToPixels(c.x, c.y, c.cx, c.cy));
    }
    // The frames lie under the controls they surround: a click inside reaches the control.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    const int inside[] = {res::kFilterBox, res::kSearchButton, res::kRecoverButton,
                          res::kDriveBox,  res::kResultList,   res::kProgress};
    for (int id : inside) {
        // geometry() is relative to the control's parent and childAt() expects dialog coordinates.
        // The two agree as long as the controls are direct children of the dialog.
        QWidget* control = d.GetDlgItem(id);
        QWidget* hit = d.childAt(control->geometry().center());
        // The hit may be a widget inside the control, such as the viewport of the list, so a
        // descendant counts as well. If nothing is hit, isAncestorOf is false and the message
        // holds just the id.
        QVERIFY2(
            hit == control || control->isAncestorOf(hit),
            qPrintable(QString::number(id) + (hit ? hit->objectName() + hit->metaObject()->className() : QString())));
    }
    QCOMPARE(d.findChildren<QGroupBox*>().size(), 4);
}

void WindowTest::fonts() {
    WindowFixture f;
    const int bold[] = {res::kDriveLabel,    res::kFilterLabel, res::kStep3Hint,    res::kSearchButton,
                        res::kRecoverButton, res::kTotalCount,  res::kSelectedCount};
    // Ascent plus descent is the height of the character cell, the measure in which the sizes 20,
    // 25 and 14 below are given. It is larger than the pixel size of the same font.
    const auto cell = [](QWidget* w) {
        const QFontMetricsF m(w->font());
        return m.ascent() + m.descent();
    };
    // A text that would not show whole at its size takes a smaller one (textsFit).
    for (int id : bold) {
        QWidget* w = f.dialog->GetDlgItem(id);
        QVERIFY(w->font().bold() && !w->font().italic());
        // This is only an upper bound, 20 plus one pixel of tolerance, since a label in this list
        // may have been given a smaller font to make its text fit.
        QVERIFY2(cell(w) <= 21.0, qPrintable(QString::number(cell(w))));
    }
    // The two buttons must come out at the full 20, within one pixel either way; they do not share
    // the labels' freedom to shrink.
    QVERIFY(qAbs(cell(f.dialog->GetDlgItem(res::kSearchButton)) - 20) <= 1.0);
    QVERIFY(qAbs(cell(f.dialog->GetDlgItem(res::kRecoverButton)) - 20) <= 1.0);
    QWidget* title = f.dialog->GetDlgItem(res::kHeadline);
    QVERIFY(title->font().bold() && title->font().italic() && qAbs(cell(title) - 25) <= 1.0);
    QWidget* footer = f.dialog->GetDlgItem(res::kFooter);
    QVERIFY(!footer->font().bold() && footer->font().italic() && qAbs(cell(footer) - 14) <= 1.0);
    // Every other control keeps the template's font: Arial (or its metric twin) at 12 points.
    QWidget* plain = f.dialog->GetDlgItem(res::kTotalLabel);
    QCOMPARE(plain->font().pointSize(), 12);
    QVERIFY(!plain->font().bold());
    // QFontInfo names the font actually used, not the one asked for, so a machine without Arial
    // reports its substitute here.
    const QString family = QFontInfo(plain->font()).family();
    QVERIFY2(family == QStringLiteral("Arial") || family == QStringLiteral("Liberation Sans"), qPrintable(family));
}

void WindowTest::textsFit_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << "en_US.UTF-8";
    QTest::newRow("Italian") << "it_IT.UTF-8";
}

void WindowTest::textsFit() {
    QFETCH(QString, locale);
    WindowFixture f(locale.toUtf8().constData());
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    // Every static text, word-wrapped as its label draws it, lies inside the template's rectangle;
    // a text that takes a smaller font than its own would not fit one pixel larger.
    const auto needed = [](const QLabel* label, const QFont& font) {
        // The width is fixed to the label's and the height is left practically open, so wrapped
        // text grows downwards and its real height can be compared with the label. Alignment and
        // wrapping are passed on because they change the rectangle.
        return QFontMetrics(font).boundingRect(QRect(0, 0, label->width(), 100000),
                                               int(label->alignment()) | Qt::TextWordWrap, label->text());
    };
    // The full size is measured by creating the same font and asking QFontInfo for its pixels, so
    // both sides of the later comparison have gone through the same font matching.
    const int boldPixels = QFontInfo(app::CellFont::Create(QStringLiteral("Arial"), 20, 700, false)).pixelSize();
    const struct {
        int id;
        int pixels;  // the font's own size: Part's fonts, else the template's 12 points
    } statics[] = {
        {res::kDriveLabel, boldPixels},
        {res::kFilterLabel, boldPixels},
        {res::kHeadline, QFontInfo(app::CellFont::Create(QStringLiteral("Arial"), 25, 700, true)).pixelSize()},
        {res::kStep1Hint, QFontInfo(f.dialog->font()).pixelSize()},
        {res::kStep2Hint, QFontInfo(f.dialog->font()).pixelSize()},
        {res::kStep3Hint, boldPixels},
        {res::kFooter, QFontInfo(app::CellFont::Create(QStringLiteral("Arial"), 14, 400, true)).pixelSize()},
        {res::kTotalLabel, QFontInfo(f.dialog->font()).pixelSize()},
        {res::kTotalCount, boldPixels},
        {res::kSelectedLabel, QFontInfo(f.dialog->font()).pixelSize()},
        {res::kSelectedCount, boldPixels},
    };
    int smaller = 0;
    for (const auto& item : statics) {
        const auto* label = f.Item<QLabel>(item.id);
        const QString what = QString::number(item.id) + QLatin1Char(' ') + label->text();
        const QRect need = needed(label, label->font());
        // The width has to be checked too: wrapping breaks between words, so one long word can
        // still stick out sideways.
        QVERIFY2(need.height() <= label->height() && need.width() <= label->width(), qPrintable(what));
        const int pixels = QFontInfo(label->font()).pixelSize();
        QVERIFY2(pixels <= item.pixels, qPrintable(what));
        // A text at its full size has nothing more to prove. Only a shrunk one goes on to the
        // check that the shrinking was needed.
        if (pixels == item.pixels) continue;
        ++smaller;
        QFont larger = label->font();
        // Suppose a label ended at 15 pixels where its own size is 18: at 16 the text must
        // overflow in height or width, otherwise the font was reduced further than necessary.
        larger.setPixelSize(pixels + 1);
        const QRect more = needed(label, larger);
        QVERIFY2(more.height() > label->height() || more.width() > label->width(), qPrintable(what));
    }
    // At least one text must have shrunk in each language; otherwise the check for one pixel more
    // would never have run.
    QVERIFY(smaller > 0);
    // The headline and the footer fit at their own size.
    QCOMPARE(QFontInfo(f.Item<QLabel>(res::kHeadline)->font()).pixelSize(), statics[2].pixels);
    // The indices 2 and 6 are the places of the headline and the footer in the table above, so a
    // row inserted before them shifts both.
    QCOMPARE(QFontInfo(f.Item<QLabel>(res::kFooter)->font()).pixelSize(), statics[6].pixels);
}

void WindowTest::markers() {
    QSet<QByteArray> seen;
    for (int id : {res::kStep1Marker, res::kStep2Marker, res::kStep3Marker}) {
        const QImage marker = res::ArtPainter::Marker(id);
        QCOMPARE(marker.size(), QSize(40, 38));
        QVERIFY(marker.colorCount() <= 16);
        QCOMPARE(marker.pixel(6, 19), qRgb(255, 255, 0));  // yellow face
        QCOMPARE(marker.pixel(20, 1), qRgb(0, 0, 0));      // black border
        QVERIFY(marker.pixel(0, 0) != qRgb(255, 255, 0));  // rounded corner
        bool digit = false;
        // Row 19 is the middle of the 38 rows, and columns 14 to 25 lie well inside the border, so
        // a black pixel there belongs to the digit.
        for (int x = 14; x < 26; ++x) digit = digit || marker.pixel(x, 19) == qRgb(0, 0, 0);
        QVERIFY(digit);
        // The byte array copies the pixels, so the entry outlives the image of this pass. Three
        // entries at the end mean that no two markers have the same pixels.
        seen.insert(QByteArray(reinterpret_cast<const char*>(marker.constBits()), marker.sizeInBytes()));
    }
    QCOMPARE(seen.size(), 3);
    // An id without a marker gives a null image, which callers can test for, and not some default
    // picture.
    QVERIFY(res::ArtPainter::Marker(129).isNull());

    // The window shows each marker at its own size, its surround see-through.
    WindowFixture f;
    for (int id : {res::kStep1Marker, res::kStep2Marker, res::kStep3Marker}) {
        auto* label = f.dialog->findChild<QLabel*>(QStringLiteral("marker%1").arg(id));
        QVERIFY(label != nullptr);
        QCOMPARE(label->size(), QSize(40, 38));
        // Pixel (0, 0) lies outside the rounded corner. Alpha 0 there lets the dialog's background
        // show through.
        QCOMPARE(label->pixmap().toImage().pixelColor(0, 0).alpha(), 0);
    }
}

void WindowTest::icon() {
    const struct {
        int size;
        int colours;
    } images[] = {{16, 16}, {32, 16}, {100, 256}};
    for (const auto& image : images) {
        const QImage icon = res::ArtPainter::Icon(image.size);
        QCOMPARE(icon.size(), QSize(image.size, image.size));
        int opaque = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QRgb pixel = icon.pixel(x, y);
                // Only fully opaque pixels count towards the colour limit and the area, so
                // half-transparent pixels at the edge do not use up the palette.
                if (qAlpha(pixel) == 255) colours.insert(pixel), ++opaque;
            }
        QVERIFY(colours.size() <= image.colours);
        QCOMPARE(qAlpha(icon.pixel(0, 0)), 0);  // round: the corners are clear
        QCOMPARE(qAlpha(icon.pixel(image.size / 2, image.size / 2)), 255);
        // A full circle covers about 78 percent of its square, so two thirds is a bound that a
        // round icon passes. At size 16 the division gives 170, and more than 170 of the 256
        // pixels must be opaque.
        QVERIFY(opaque > image.size * image.size * 2 / 3);
    }
    WindowFixture f;
    QCOMPARE(f.dialog->windowIcon().availableSizes().size(), 3);
}

void WindowTest::firstShow_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<bool>("withImage");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("closed");
    const QString needAdmin = QStringLiteral(
        "For the execution You must have Administrator Privileges (or a user in the Administrators group, rigth "
        "click on the Application icon and \"Run as Administrator...\"!");
    const QString noDrive = QStringLiteral("No valid NTFS drive or volume found!");
    const QString needAdminIt = QString::fromUtf8(
        "Per l'esecuzione dell'aplicazione occorrono i privilegi di Amministratore del PC (o essere utente del "
        "gruppo Amministratori, tasto destro icone ed \"Esegui come Amministratore\") .");
    const QString noDriveIt = QString::fromUtf8("Non trovata nessuna Partizione o Unità con Filesystem NTFS.");
    const QString en = QStringLiteral("en_US.UTF-8");
    // The list is in the order of appearance: the message about rights comes first and does not
    // stop the one about the missing drive.
    QTest::newRow("no rights: both messages") << en << false << false << QStringList{needAdmin, noDrive} << true;
    QTest::newRow("no rights, Italian") << "it_IT.UTF-8" << false << false << QStringList{needAdminIt, noDriveIt}
                                        << true;
    QTest::newRow("no NTFS drive") << en << true << false << QStringList{noDrive} << true;
    // An image named by the user can be opened without administrator rights, so neither message
    // appears and the window stays open.
    QTest::newRow("named image without rights") << en << false << true << QStringList{} << false;
    QTest::newRow("administrator with a drive") << en << true << true << QStringList{} << false;
}

void WindowTest::firstShow() {
    QFETCH(QString, locale);
    QFETCH(bool, admin);
    QFETCH(bool, withImage);
    QFETCH(QStringList, messages);
    QFETCH(bool, closed);
    std::vector<std::string> images;
    if (withImage) images.push_back(WindowFixture::Image("deleted.img"));
    WindowFixture f(locale.toUtf8().constData(), images, withImage, admin);
    f.dialog->show();
    // The messages may arrive only once the event loop runs, so the comparison is retried until it
    // matches or times out.
    QTRY_COMPARE(f.services.Texts(), messages);
    // Rows that expect no message match at once, before a late one could arrive. The short wait
    // and the second comparison catch a message too many.
    QTest::qWait(20);
    QCOMPARE(f.services.Texts(), messages);
    QCOMPARE(f.dialog->isVisible(), !closed);
    // This tells a window closed by the start-up check from one the user closed; escapeCloses
    // expects the opposite value.
    QCOMPARE(f.dialog->ClosedByCheck(), closed);
    for (const auto& shown : f.services.messages) QVERIFY(!shown.withCancel);
}

namespace {

// A fake sysfs with one fixed disk, sda, whose device node does not exist.
void FakeDisk(const QString& root) {
    namespace fs = std::filesystem;
    const fs::path disk = fs::path(root.toStdString()) / "block" / "sda";
    fs::create_directories(disk);
    fs::create_directories(fs::path(root.toStdString()) / "class" / "block");
    for (const auto& [file, value] : {std::pair{"size", "1000\n"}, {"removable", "0\n"}, {"dev", "8:0\n"}}) {
        QFile out(QString::fromStdString((disk / file).string()));
        // A failed QVERIFY would only leave this helper and let the test go on with half a tree,
        // so the failure ends the program instead.
        if (!out.open(QIODevice::WriteOnly)) qFatal("cannot write the fake sysfs");
        out.write(value);
    }
    // The link target is relative to the folder that holds the link: from class/block two levels
    // up is the root, then block/sda. The parent folder must exist already, as this call does not
    // create it.
    fs::create_directory_symlink("../../block/sda", fs::path(root.toStdString()) / "class" / "block" / "sda");
}

}  // namespace

void WindowTest::namedImagesComeFirst() {
    QTemporaryDir sys;
    FakeDisk(sys.path());
    os::DriveTable drives;
    const QString image = QString::fromStdString(WindowFixture::Image("deleted.img"));
    // The same image is given twice on purpose: duplicates are not merged, and each gets its own
    // letter. The last two arguments replace the system's sysfs and device folders, so no real
    // disk of the machine enters the table.
    const auto refused = CRecoverApp::AddDrives(drives, {image, image}, sys.path().toStdString(), "/nonexistent");
    QVERIFY(refused.empty());
    // The images take C: and D:, the machine's disk follows.
    QCOMPARE(drives.Entries().size(), std::size_t{3});
    QCOMPARE(drives.Entries()[0].letter, 'C');
    QVERIFY(drives.Entries()[0].image && drives.Entries()[1].image);
    QCOMPARE(drives.Entries()[2].letter, 'E');
    // The disk is entered in the table with its device path although nothing exists there. Whether
    // it can be opened matters only when the dialog fills its box.
    QCOMPARE(drives.Entries()[2].source, std::string("/nonexistent/sda"));

    ScriptedServices services;
    CRecoverDlg dialog(drives, services, true);
    auto* box = qobject_cast<QComboBox*>(dialog.GetDlgItem(res::kDriveBox));
    QCOMPARE(box->count(), 2);  // the disk cannot be opened, so it is not offered
    QCOMPARE(box->currentText(), QStringLiteral("C:"));
}

void WindowTest::refusedImagesAreSaid_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("noLetter");
    QTest::addColumn<QString>("notNtfs");
    QTest::newRow("English") << "en_US.UTF-8" << "%1 is not offered: no drive letter is left"
                             << "%1 is not offered: not an NTFS volume";
    QTest::newRow("Italian") << "it_IT.UTF-8" << QString::fromUtf8("%1 non è disponibile: non resta alcuna lettera di unità")
                             << QString::fromUtf8("%1 non è disponibile: non è un volume NTFS");
}

void WindowTest::refusedImagesAreSaid() {
    QFETCH(QString, locale);
    QFETCH(QString, noLetter);
    QFETCH(QString, notNtfs);
    // No fixture is used here, so the locale has to be set by hand before the dialog is built.
    setenv("LC_ALL", locale.toUtf8().constData(), 1);
    QTemporaryDir dir;
    const QString zeros = dir.filePath(QStringLiteral("zeros.img"));  // no NTFS, no partition table
    QFile file(zeros);
    // Growing an empty file with resize fills it with zeros, here 1 MiB of them.
    QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
    file.close();

    // The file without NTFS takes no letter: C: to Z: take 24 images, and the 25th gets none.
    const QString image = QString::fromStdString(WindowFixture::Image("deleted.img"));
    QStringList images{zeros};
    for (int i = 0; i < 25; ++i) images << image;
    os::DriveTable drives;
    // The temporary folder stands in for sysfs and holds no block devices, so all letters are left
    // to the images.
    const auto refused = CRecoverApp::AddDrives(drives, images, dir.path().toStdString(), "/nonexistent");
    QCOMPARE(refused.size(), std::size_t{2});
    QCOMPARE(refused[0].path, zeros);
    // Error 0 means that the file could be read and the status carries the reason. For the image
    // without a letter it is the other way round, and the error number ENOSPC tells why.
    QCOMPARE(refused[0].error, 0);
    QCOMPARE(refused[0].status, ntfs::VolumeStatus::NotNtfs);
    QCOMPARE(refused[1].error, ENOSPC);
    // The refused file stood first in the list, yet C: went to the image after it, so a refusal
    // uses up no letter.
    QCOMPARE(drives.Entries().front().letter, 'C');

    ScriptedServices services;
    CRecoverDlg dialog(drives, services, true);
    // The refusals are handed over before show(), because the dialog reports them when it first
    // appears. They come as one message with a line for each, in the order noted.
    for (const auto& why : refused) dialog.NoteRefusedImage(why.path, why.error, why.status);
    dialog.show();
    QTRY_COMPARE(services.Texts(), QStringList{notNtfs.arg(zeros) + QLatin1Char('\n') + noLetter.arg(image)});
    // The window opens with what is left, the first image selected.
    QVERIFY(dialog.isVisible());
    auto* box = qobject_cast<QComboBox*>(dialog.GetDlgItem(res::kDriveBox));
    QCOMPARE(box->count(), 24);
    QCOMPARE(box->currentText(), QStringLiteral("C:"));
    QCOMPARE(box->itemText(23), QStringLiteral("Z:"));
}

void WindowTest::filterLimit() {
    WindowFixture f;
    auto* filter = f.Item<QLineEdit>(res::kFilterBox);
    filter->clear();
    QTest::keyClicks(filter, QString(40, QLatin1Char('a')));
    QCOMPARE(filter->text().size(), 30);
    filter->clear();
    filter->insert(QString(45, QLatin1Char('b')));  // a paste goes the same way
    QCOMPARE(filter->text(), QString(30, QLatin1Char('b')));
    // Passing true reads the controls into the dialog. Thirty characters are exactly the limit, so
    // the exchange must succeed without reporting an error.
    QVERIFY(f.dialog->DoDataExchange(true));
    QVERIFY(f.services.errors.isEmpty());
}

void WindowTest::searchWithoutDrive() {
    // The dialog is never shown, so the check at first show does not run and its message about
    // missing drives cannot mix with the one expected from the click.
    WindowFixture f("en_US.UTF-8", {}, false);
    auto* search = f.Item<QPushButton>(res::kSearchButton);
    search->click();
    QCOMPARE(f.services.Texts(), QStringList{QStringLiteral("Select a disk drive")});
    // The caption and the enabled fields show that the click ended at the message and the window
    // did not go over to a running search.
    QCOMPARE(search->text(), QStringLiteral("Search"));
    QVERIFY(f.Item<QComboBox>(res::kDriveBox)->isEnabled());
    QVERIFY(f.Item<QLineEdit>(res::kFilterBox)->isEnabled());

    WindowFixture italian("it_IT.UTF-8", {}, false);
    italian.Item<QPushButton>(res::kSearchButton)->click();
    QCOMPARE(italian.services.Texts(), QStringList{QStringLiteral("Seleziona un Disco o Partizione!")});
}

void WindowTest::escapeCloses() {
    WindowFixture f;
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    QTest::keyClick(f.dialog.get(), Qt::Key_Escape);
    QVERIFY(!f.dialog->isVisible());
    // Escape leaves by the ordinary way of a rejected dialog, not by the start-up check.
    QCOMPARE(f.dialog->result(), int(QDialog::Rejected));
    QVERIFY(!f.dialog->ClosedByCheck());
}

void WindowTest::messageBoxDefaults_data() {
    QTest::addColumn<bool>("withCancel");
    QTest::addColumn<bool>("answer");  // what Enter answers
    QTest::newRow("OK only") << false << true;
    QTest::newRow("OK and Cancel: Enter cancels") << true << false;
}

void WindowTest::messageBoxDefaults() {
    QFETCH(bool, withCancel);
    QFETCH(bool, answer);
    app::QtDialogServices services;
    QWidget owner;
    owner.show();
    QString caption;
    bool pressed = false;
    // MessageBox does not return until the box is answered, so the key press has to be queued
    // beforehand. The timer fires inside the box's own event loop, when the box is the active
    // modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        caption = box->windowTitle();
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->buttons().size(), withCancel ? 2 : 1);
        QTest::keyClick(box, Qt::Key_Return);
        pressed = true;
    });
    QCOMPARE(services.MessageBox(&owner, QStringLiteral("text"), withCancel), answer);
    // Without this flag the test could not tell an answer given by Enter from a call that returned
    // without the box ever being found.
    QVERIFY(pressed);
    QCOMPARE(caption, QStringLiteral("Vantreo"));
}

void WindowTest::folderPicker() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("a")) && QDir(root.path()).mkdir(QStringLiteral("b")));
    app::QtDialogServices services;
    QWidget owner;
    owner.show();
    // Runs `act` on the save dialog once it is up; a dialog still open afterwards is cancelled.
    const auto pick = [&](const std::function<void(QFileDialog*, QLineEdit*)>& act, QString* path) {
        // Capturing by reference works because GetSaveFileName blocks: `act` and the other locals
        // are still alive when the timer fires within that call.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr) return;
            // fileNameEdit is an object name inside Qt's own file dialog, as is toParentButton
            // further down. A native dialog of the desktop would have neither.
            act(dialog, dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
            // An action that did not close the dialog would leave the call waiting for ever, so it
            // is cancelled here and `pick` then returns false.
            if (dialog->isVisible()) dialog->reject();
        });
        return services.GetSaveFileName(&owner, QStringLiteral("title"), QStringLiteral("output.txt"), path);
    };
    const auto inside = [&](const char* folder) { return QDir(root.path()).filePath(folder); };

    // A folder path typed and Enter: that folder.
    QString path;
    QVERIFY(pick(
        [&](QFileDialog*, QLineEdit* name) {
            QCOMPARE(name->text(), QStringLiteral("output.txt"));
            // Typing an existing folder and pressing Enter accepts the dialog and does not just
            // step into the folder; the proposed file name is appended to the path.
            name->setText(inside("a"));
            QTest::keyClick(name, Qt::Key_Return);
        },
        &path));
    QCOMPARE(path, inside("a/output.txt"));

    // It opens where the last one went; after a move to another folder the name is back and
    // Enter saves there.
    QVERIFY(pick(
        [&](QFileDialog* dialog, QLineEdit* name) {
            // The folder is remembered from the pick before, so the three picks share one services
            // object and must stay in this order.
            QCOMPARE(QDir(dialog->directory()).absolutePath(), inside("a"));
            // The name is emptied first, so that finding it again after the move proves it was put
            // back and not merely left alone.
            name->clear();
            dialog->findChild<QToolButton*>(QStringLiteral("toParentButton"))->click();
            QCOMPARE(QDir(dialog->directory()).absolutePath(), QDir(root.path()).absolutePath());
            QCOMPARE(name->text(), QStringLiteral("output.txt"));
            QTest::keyClick(name, Qt::Key_Return);
        },
        &path));
    QCOMPARE(path, inside("output.txt"));

    // A folder's name typed, relative to the folder shown.
    QVERIFY(pick(
        [&](QFileDialog*, QLineEdit* name) {
            // The previous pick ended in the root folder, so "b" is looked up there. The result is
            // root/b/output.txt, not a file called b.
            name->setText(QStringLiteral("b"));
            QTest::keyClick(name, Qt::Key_Return);
        },
        &path));
    QCOMPARE(path, inside("b/output.txt"));
}

void WindowTest::desktopEntryMatchesVersionBlock() {
    // The path comes from a macro set by the build, so the test reads the entry file itself and
    // needs no installed program.
    QFile entry(QStringLiteral(VANTREO_DESKTOP_FILE));
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    const res::VersionInfo& v = res::VersionInfo::Program();
    // The line breaks on both sides make the whole line count: a longer name that merely begins
    // with the product name would not match.
    QVERIFY(text.contains(QStringLiteral("\nName=") + QString::fromUtf8(v.productName.data(), v.productName.size()) +
                          '\n'));
    QVERIFY(
        text.contains(QStringLiteral("\nComment=") + QString::fromUtf8(v.comments.data(), v.comments.size()) + '\n'));
    // The four numbers are joined by dots in the order major, minor, patch, build. Raising the
    // version in one place alone makes this fail.
    QVERIFY(text.contains(
        QStringLiteral("\nX-Vantreo-Version=%1.%2.%3.%4\n").arg(v.major).arg(v.minor).arg(v.patch).arg(v.build)));
    // There is no line break at the end, unlike in the other checks, so the command may be
    // followed by arguments such as a file placeholder.
    QVERIFY(text.contains(QStringLiteral("\nExec=vantreo")));
    QVERIFY(text.contains(QStringLiteral("\nIcon=vantreo\n")));
}

// The macro supplies main() with a QApplication, which the widgets need. The moc file is included
// after it because a class with Q_OBJECT defined in a .cpp file needs its generated code in the
// same translation unit.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
