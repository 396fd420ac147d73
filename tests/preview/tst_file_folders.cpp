// Where the file dialogs start: the documents folder at first, then the folder last used for
// that kind of file, kept between runs; a folder since removed is not offered.

#include "preview/FileFolders.h"
#include "preview/SigningDialog.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using preview::FileFolder;

class TstFileFolders : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        preview::signingSettings()->remove(QStringLiteral("Cartelle"));
    }

    void startInDocumentsThenWhereLastUsed()
    {
        const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        const QString first = QDir(documents).exists() ? documents : QDir::homePath();
        QCOMPARE(preview::startingFolder(FileFolder::Pdf), first);

        auto saved = std::make_unique<QTemporaryDir>();
        preview::rememberFolder(FileFolder::Pdf, saved->filePath(QStringLiteral("Dichiarazione.pdf")));
        QCOMPARE(preview::startingFolder(FileFolder::Pdf), saved->path());
        // Kept in the settings file: what the next run reads.
        QCOMPARE(preview::signingSettings()->value(QStringLiteral("Cartelle/PDF")).toString(), saved->path());
        // Each kind of file on its own.
        QCOMPARE(preview::startingFolder(FileFolder::PreparedReport), first);

        saved.reset();
        QCOMPARE(preview::startingFolder(FileFolder::Pdf), first);
    }
};

QTEST_MAIN(TstFileFolders)
#include "tst_file_folders.moc"
