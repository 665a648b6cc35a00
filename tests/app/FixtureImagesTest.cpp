// The window over the shared fixture images (every cluster size, fragmented, sparse and
// attribute-list files): it lists what vantreo-cli lists, and Recover brings back each file's
// original bytes and modification time.
#include "WindowFixture.h"

#include "app/CResultList.h"
#include "res/ResourceId.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <map>

namespace {

struct ManifestRow {
    QString state;
    QString kind;
    qulonglong size = 0;
    QByteArray sha256;
    qint64 mtime = 0;
    QString name;
};

// record -> row of NAME.manifest (TSV with a header line).
std::map<qulonglong, ManifestRow> ReadManifest(const QString& path) {
    std::map<qulonglong, ManifestRow> rows;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return rows;
    file.readLine();
    while (!file.atEnd()) {
        const QStringList f = QString::fromUtf8(file.readLine()).chopped(1).split(QLatin1Char('\t'));
        if (f.size() < 7) continue;
        rows[f[0].toULongLong()] = {f[1], f[2], f[3].toULongLong(), f[4].toLatin1(), f[5].toLongLong(), f[6]};
    }
    return rows;
}

QByteArray Sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

}  // namespace

class FixtureImagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qputenv("TZ", "UTC"); }
    void listsAndRecovers_data();
    void listsAndRecovers();
};

void FixtureImagesTest::listsAndRecovers_data() {
    QTest::addColumn<QString>("image");
    const QDir dir(qEnvironmentVariable("VANTREO_FIXTURE_DIR"));
    const QStringList images = dir.entryList({QStringLiteral("*.img")}, QDir::Files, QDir::Name);
    if (images.isEmpty()) QSKIP("no fixture images");
    for (const QString& image : images)
        if (QFileInfo::exists(dir.filePath(QFileInfo(image).completeBaseName() + QStringLiteral(".manifest"))))
            QTest::newRow(qPrintable(image)) << dir.filePath(image);
}

void FixtureImagesTest::listsAndRecovers() {
    QFETCH(QString, image);
    WindowFixture f("en_US.UTF-8", {image.toStdString()});
    f.dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.dialog.get()));
    f.Item<QPushButton>(res::kSearchButton)->click();
    auto* list = f.Item<CResultList>(res::kResultList);

    // The same rows as the command line's scan, in the same order, less the compressed files
    // that only the command line lists.
    const auto manifest = ReadManifest(image.chopped(4) + QStringLiteral(".manifest"));
    QProcess cli;
    cli.start(QStringLiteral(VANTREO_CLI), {QStringLiteral("scan"), QStringLiteral("--json"), image});
    QVERIFY(cli.waitForFinished(120000));
    const QList<QByteArray> lines = cli.readAllStandardOutput().split('\n');
    QStringList cliRows;
    for (const QByteArray& line : lines) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject row = QJsonDocument::fromJson(line).object();
        const auto known = manifest.find(static_cast<qulonglong>(row.value(QStringLiteral("record")).toDouble()));
        if (known != manifest.end() && known->second.kind.split(QLatin1Char(',')).contains(QStringLiteral("compressed")))
            continue;
        QString modified = row.value(QStringLiteral("modified")).toString().left(16);
        modified.replace(QLatin1Char('T'), QStringLiteral("  "));
        cliRows << QStringLiteral("%1|%2|%3").arg(static_cast<qulonglong>(row.value(QStringLiteral("record")).toDouble()))
                       .arg(row.value(QStringLiteral("name")).toString(), modified);
    }
    QStringList windowRows;
    for (int r = 0; r < list->rowCount(); ++r)
        windowRows << QStringLiteral("%1|%2|%3").arg(list->item(r, 0)->text(), list->item(r, 1)->text(),
                                                     list->item(r, 2)->text());
    QCOMPARE(windowRows, cliRows);
    QCOMPARE(f.Item<QLabel>(res::kTotalCount)->text(), QString::number(list->rowCount()));

    // A volume of gigabytes holds a file of gigabytes: listing it is enough.
    if (QFileInfo(image).size() > (qint64{1} << 30)) return;

    // Recover every row; each deleted file of the manifest comes back whole, with its time.
    std::map<int, qulonglong> records;
    for (int r = 0; r < list->rowCount(); ++r) records[r] = list->item(r, 0)->text().toULongLong();
    list->selectAll();
    QTemporaryDir target;
    f.services.savePath = target.filePath(QStringLiteral("output.txt"));
    f.Item<QPushButton>(res::kRecoverButton)->setEnabled(true);
    f.Item<QPushButton>(res::kRecoverButton)->click();
    QCOMPARE(f.services.messages.size(), std::size_t{1});

    int checked = 0;
    for (const auto& [row, record] : records) {
        const auto it = manifest.find(record);
        if (it == manifest.end() || it->second.state != QStringLiteral("deleted")) continue;
        const ManifestRow& m = it->second;
        const QString path = target.filePath(QFileInfo(m.name).fileName());
        QVERIFY2(QFileInfo::exists(path), qPrintable(m.name));
        // A damaged record states a size its runs cannot hold: only what they map comes back.
        if (!m.kind.contains(QStringLiteral("damaged"))) QCOMPARE(static_cast<qulonglong>(QFileInfo(path).size()), m.size);
        QCOMPARE(Sha256(path), m.sha256);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), m.mtime);
        ++checked;
    }
    QVERIFY(checked > 0);
    QVERIFY2(f.services.messages[0].text.startsWith(QStringLiteral("%1 files recovered!").arg(checked)),
             qPrintable(f.services.messages[0].text));
}

QTEST_MAIN(FixtureImagesTest)
#include "FixtureImagesTest.moc"
