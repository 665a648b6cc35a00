// Writes the Windows program's resources out of res/: vantreo.rc (dialog 102, the string table in
// Italian and English, icon 128, bitmaps 130 to 132, the version block, the manifest) and the
// files it names, for windres in the Windows build.
#include "app/core/DialogText.h"
#include "res/ArtPainter.h"
#include "res/DialogTemplate.h"
#include "res/ResourceId.h"
#include "res/StringTable.h"
#include "res/VersionInfo.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// A resource script string: quotes doubled, backslashes kept as written.
std::string Quoted(std::string_view text) {
    // The doubled characters are what the resource compiler folds back to one: C:\a "b" leaves
    // here as "C:\\a ""b""". Other bytes pass through untouched, so UTF-8 text relies on the
    // code_page line that main puts at the top of the script.
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"')
            out += "\"\"";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out + "\"";
}

std::string Hex(std::uint32_t value) {
    // "0x", eight digits and the terminator take 11 bytes. Short values are zero-padded: 0x10
    // gives 0x00000010.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", value);
    return buffer;
}

std::string Dialog() {
    const res::DialogTemplate& t = res::DialogTemplate::Main();
    std::ostringstream rc;
    rc << "LANGUAGE 0x09, 0x01\n";  // English (United States), as the template is written
    rc << t.id << " DIALOGEX 0, 0, " << t.cx << ", " << t.cy << "\n";
    rc << "STYLE " << Hex(t.style) << "\nEXSTYLE " << Hex(t.exStyle) << "\n";
    rc << "CAPTION " << Quoted(t.caption) << "\n";
    rc << "FONT " << t.fontPoints << ", " << Quoted(t.fontFace) << ", 400, 0, 0x0\n{\n";
    // Controls go out in template order, which becomes their window order and so the tab order;
    // reordering them changes how the keyboard moves through the dialog.
    for (const res::DialogControl& c : t.controls) {
        rc << "  CONTROL ";
        // A bitmap is named by its bare resource number, since in quotes it would be read as text.
        // Zero means no bitmap, and only then is the control's text written.
        if (c.bitmap != 0)
            rc << c.bitmap;
        else
            rc << Quoted(c.text);
        rc << ", " << c.id << ", " << Quoted(c.className) << ", " << Hex(c.style) << ", " << c.x << ", " << c.y << ", "
           << c.cx << ", " << c.cy << ", " << Hex(c.exStyle) << "\n";
    }
    rc << "}\n\n";
    return rc.str();
}

std::string Strings() {
    std::ostringstream rc;
    for (const bool italian : {true, false}) {
        rc << (italian ? "LANGUAGE 0x10, 0x01\n" : "LANGUAGE 0x09, 0x01\n") << "STRINGTABLE\n{\n";
        // The same ids appear under both languages, and Windows picks the table by language. A
        // string numbered above 23 is left out until this bound is raised, and the resource test
        // loops to the same bound.
        for (int id = 1; id <= 23; ++id) {
            const std::string text = italian ? std::string(res::StringTable::Load(id)) : app::DialogText::English(id);
            // A skipped id inside a block that has other strings reads back with length zero, so
            // leaving out an empty string loses nothing.
            if (!text.empty()) rc << "  " << id << ", " << Quoted(text) << "\n";
        }
        rc << "}\n\n";
    }
    return rc.str();
}

std::string Version() {
    const res::VersionInfo& v = res::VersionInfo::Program();
    std::ostringstream rc;
    char block[16];
    // Four hex digits each for language and code page: 0x0410 and 1200 give 041004B0. Readers
    // build this block name from the Translation value below, so both must come from the same two
    // fields.
    std::snprintf(block, sizeof block, "%04X%04X", v.translationLanguage, v.translationCodePage);
    rc << "LANGUAGE 0x10, 0x01\n1 VERSIONINFO\n";
    rc << "FILEVERSION " << v.major << ", " << v.minor << ", " << v.patch << ", " << v.build << "\n";
    rc << "PRODUCTVERSION " << v.major << ", " << v.minor << ", " << v.patch << ", " << v.build << "\n";
    rc << "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x0\nFILEOS 0x40004\nFILETYPE 0x1\nFILESUBTYPE 0x0\n{\n";
    rc << "  BLOCK \"StringFileInfo\"\n  {\n    BLOCK \"" << block << "\"\n    {\n";
    const std::pair<const char*, std::string_view> values[] = {
        {"Comments", v.comments},
        {"CompanyName", v.companyName},
        {"FileDescription", v.fileDescription},
        {"FileVersion", v.fileVersionText},
        {"InternalName", v.internalName},
        {"LegalTrademarks", v.legalTrademarks},
        {"OriginalFilename", v.originalFilename},
        {"PrivateBuild", v.privateBuild},
        {"ProductName", v.productName},
        {"ProductVersion", v.productVersionText},
        {"SpecialBuild", v.specialBuild},
    };
    for (const auto& [key, value] : values) rc << "      VALUE \"" << key << "\", " << Quoted(value) << "\n";
    rc << "    }\n  }\n  BLOCK \"VarFileInfo\"\n  {\n    VALUE \"Translation\", " << Hex(v.translationLanguage) << ", "
       << v.translationCodePage << "\n  }\n}\n\n";
    return rc.str();
}

// An icon file of PNG images, as Windows reads them since Vista.
bool WriteIcon(const QString& path) {
    // The images are encoded before anything else because the directory at the front of the file
    // states their sizes and offsets. A failed encoding returns before the output file is opened.
    QByteArray images[3];
    const int sizes[] = {16, 32, 100};
    for (int i = 0; i < 3; ++i) {
        QBuffer buffer(&images[i]);
        buffer.open(QIODevice::WriteOnly);
        if (!res::ArtPainter::Icon(sizes[i]).convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG")) return false;
    }
    QByteArray file;
    // Icon files are little-endian, so the low byte goes first: 0x0102 is stored as 02 01. put32
    // keeps the same order by sending the low half first.
    auto put16 = [&file](int v) {
        file.append(static_cast<char>(v & 0xFF));
        file.append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](qsizetype v) {
        put16(static_cast<int>(v & 0xFFFF));
        put16(static_cast<int>((v >> 16) & 0xFFFF));
    };
    put16(0);
    put16(1);
    put16(3);
    // Image data starts after the 6-byte header and three 16-byte entries, at byte 54. Adding a
    // size means changing each 3 in this function.
    qsizetype offset = 6 + 3 * 16;
    for (int i = 0; i < 3; ++i) {
        // Width and height have one byte each; the format reads 0 as 256.
        file.append(static_cast<char>(sizes[i]));
        file.append(static_cast<char>(sizes[i]));
        file.append('\0');
        file.append('\0');
        put16(1);
        put16(32);
        put32(images[i].size());
        put32(offset);
        offset += images[i].size();
    }
    // Same order as the directory entries, or the offsets would point at the wrong images.
    for (const QByteArray& image : images) file.append(image);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(file) == file.size();
}

// The text starts right after the opening parenthesis because an XML declaration must be the very
// first thing in the document. The dependency selects version 6 of the common controls; asInvoker
// starts the program without asking for elevation.
constexpr const char* kManifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Vantreo" version="1.0.0.0" processorArchitecture="*"/>
  <dependency>
    <dependentAssembly>
      <assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0"
                        processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/>
    </dependentAssembly>
  </dependency>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security>
      <requestedPrivileges>
        <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
      </requestedPrivileges>
    </security>
  </trustInfo>
</assembly>
)";

}  // namespace

int main(int argc, char** argv) {
    // Qt removes the options it knows, such as -platform, from argc and argv, so the count below
    // sees only what is left.
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_win32_resources OUTDIR\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    bool ok = WriteIcon(out.filePath(QStringLiteral("vantreo.ico")));
    std::ostringstream rc;
    rc << "#pragma code_page(65001)\n\n";
    // A LANGUAGE line holds until the next one, so the icon, markers and manifest all fall under
    // this one; the sections appended after them each set their own.
    rc << "LANGUAGE 0x09, 0x01\n" << res::kMainIcon << " ICON \"vantreo.ico\"\n";
    for (const int id : {res::kStep1Marker, res::kStep2Marker, res::kStep3Marker}) {
        const QString name = QStringLiteral("marker-%1.bmp").arg(id);
        // After a failure the remaining markers are not painted, but the script is still written
        // and the exit code becomes 1.
        ok = ok && res::ArtPainter::Marker(id).save(out.filePath(name), "BMP");
        rc << id << " BITMAP \"" << name.toStdString() << "\"\n";
    }
    // Type 24 is a manifest, and id 1 is where Windows looks for an executable's own.
    rc << "1 24 \"vantreo.manifest\"\n\n";
    rc << Dialog() << Strings() << Version();
    std::ofstream(out.filePath(QStringLiteral("vantreo.manifest")).toStdString(), std::ios::binary) << kManifest;
    std::ofstream script(out.filePath(QStringLiteral("vantreo.rc")).toStdString(), std::ios::binary);
    script << rc.str();
    ok = ok && script.good();
    if (!ok) std::fprintf(stderr, "write_win32_resources: cannot write into %s\n", argv[1]);
    return ok ? 0 : 1;
}
