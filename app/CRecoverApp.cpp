/*
 * Sets up the Qt application, then parses the command line, collects the drives and runs the main
 * dialog to its end. InitInstance fills one DriveTable through AddDrives, gives it to the dialog
 * together with the images that were refused, and blocks in exec(). Whenever it returns, it
 * returns false, so the outcome is carried by exitCode_ alone.
 */
#include "app/CRecoverApp.h"

#include "app/CRecoverDlg.h"
#include "app/QtDialogServices.h"
#include "app/QtText.h"
#include "os/DriveTable.h"
#include "res/VersionInfo.h"

#include <QCommandLineParser>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdio>
#include <cstring>

CRecoverApp::CRecoverApp(int& argc, char** argv) : QApplication(argc, argv) {
    const res::VersionInfo& version = res::VersionInfo::Program();
    setApplicationName(QStringLiteral("vantreo"));
    setApplicationVersion(
        QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.patch).arg(version.build));
    setDesktopFileName(QStringLiteral("vantreo"));
    // A metric twin where Arial itself is not installed.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
}

std::vector<std::pair<QString, int>> CRecoverApp::AddDrives(os::DriveTable& drives, const QStringList& images,
                                                            const std::string& sysRoot, const std::string& devRoot) {
    std::vector<std::pair<QString, int>> refused;
    for (const QString& image : images) {
        int error = 0;
        // A refused image does not stop the others: it is noted with its error code and the loop
        // goes on.
        if (!drives.AddImage(image.toStdString(), &error)) refused.emplace_back(image, error);
    }
    drives.AddBlockDevices(sysRoot, devRoot);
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
    // parse() only reports a bad option, where process() would end the program itself; that leaves
    // room for exit code 2.
    if (!parser.parse(arguments())) {
        std::fprintf(stderr, "vantreo: %s\n", qPrintable(parser.errorText()));
        exitCode_ = 2;
        return false;
    }
    // showHelp() and showVersion() end the process, so neither gets as far as the drives.
    if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version"))) parser.showVersion();

    // Qt's own dialogs (the file dialog's buttons, for one) speak the user's language.
    auto* qtTexts = new QTranslator(this);
    if (qtTexts->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(qtTexts);

    os::DriveTable drives;
    const QStringList images = parser.positionalArguments();
    const auto refused = AddDrives(drives, images);

    // The dialog keeps references to drives and services, so both are declared before it and
    // outlive it.
    app::QtDialogServices services;
    CRecoverDlg dialog(drives, services, !images.isEmpty());
    for (const auto& [image, error] : refused) dialog.NoteRefusedImage(image, error);
    dialog.exec();
    if (dialog.ClosedByCheck()) exitCode_ = 1;
    return false;
}
