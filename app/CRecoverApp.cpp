/*
 * Sets up the application's identity, then turns the command line into one run of the main dialog.
 * InitInstance parses the arguments, has AddDrives fill a drive table that lives on its stack, and
 * shows the dialog over that table until it closes. The outcome is left in exitCode_, since the
 * return value is false on every path.
 */
#include "app/CRecoverApp.h"

#include "app/CRecoverDlg.h"
#include "app/QtDialogServices.h"
#include "app/QtText.h"
#include "app/core/DriveSetup.h"
#include "os/DriveTable.h"
#include "res/VersionInfo.h"

#include <QCommandLineParser>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>
#include <memory>

CRecoverApp::CRecoverApp(int& argc, char** argv) : QApplication(argc, argv) {
    const res::VersionInfo& version = res::VersionInfo::Program();
    setApplicationName(QStringLiteral("vantreo"));
    setApplicationVersion(
        QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.patch).arg(version.build));
    setDesktopFileName(QStringLiteral("vantreo"));
    // A metric twin where Arial itself is not installed.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

std::vector<CRecoverApp::RefusedImage> CRecoverApp::AddDrives(os::DriveTable& drives, const QStringList& images,
                                                              const std::string& sysRoot, const std::string& devRoot) {
    std::vector<std::string> paths;
    for (const QString& image : images) paths.push_back(image.toStdString());
    std::vector<RefusedImage> refused;
    for (const auto& why : app::DriveSetup::AddDrives(drives, paths, sysRoot, devRoot))
        refused.push_back({QString::fromStdString(why.path), why.error, why.status});
    return refused;
}

bool CRecoverApp::InitInstance() {
    const res::VersionInfo& version = res::VersionInfo::Program();
    QCommandLineParser parser;
    parser.setApplicationDescription(app::QtText::FromUtf8(version.comments));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("image"),
                                 QStringLiteral("Image files (or partitioned disk images) to offer after the drives."),
                                 QStringLiteral("[image...]"));
    // Unlike process(), parse() neither exits nor acts on help and version, so a bad option can
    // end here with code 2 and those two are handled below.
    if (!parser.parse(arguments())) {
        std::fprintf(stderr, "vantreo: %s\n", qPrintable(parser.errorText()));
        exitCode_ = 2;
        return false;
    }
    // showHelp and showVersion end the process themselves; nothing after them runs.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    // Qt's own dialogs (the file dialog's buttons, for one) speak the user's language.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);

    // Declared before the dialog, which keeps references to the table and the services and so must
    // be destroyed first.
    os::DriveTable drives;
    const QStringList images = parser.positionalArguments();
    // Must come before the dialog is built: its constructor fills the drive box from this table.
    const auto refused = AddDrives(drives, images);

    app::QtDialogServices services;
    // True even if every named image was refused, so the rights check is still skipped.
    CRecoverDlg dialog(drives, services, !images.isEmpty());
    // Noted before exec(), because the first show reports the refusals and then clears them.
    for (const RefusedImage& image : refused) dialog.NoteRefusedImage(image.path, image.error, image.status);
    dialog.exec();
    if (dialog.ClosedByCheck()) exitCode_ = 1;
    return false;
}
