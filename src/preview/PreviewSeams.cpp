/*
 * Fills the replaceable functions through which the preview asks for file names, page choices, a
 * printer and whether one is installed. One PreviewSeams object serves the whole process: seams()
 * hands out a reference to it, so a caller can swap a member, and restoreDefaultSeams() puts the
 * real dialogs back. A cancelled dialog comes back as an empty path, an empty optional or false,
 * depending on the function.
 */
#include "preview/PreviewWindow.h"

#include "preview/FileFolders.h"
#include "preview/PageChoiceDialog.h"
#include "preview/SigningDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace preview {

namespace {

// Completes a typed name that has no suffix: "report" becomes "report.frp", while "report.txt"
// stays as it is. An empty path, the sign of a cancelled dialog, must stay empty; otherwise it
// would turn into a file called ".frp".
QString withSuffix(QString path, const QString& suffix)
{
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

// Runs the file dialog for the given kind and returns the chosen path, empty on cancel. The two
// prepared-report kinds ignore `proposed`; the PDF kinds take it as a file name, the last two as
// the place to start.
QString defaultFileName(QWidget* parent, PreviewSeams::FileKind kind, const QString& proposed)
{
    switch (kind) {
    case PreviewSeams::FileKind::OpenPrepared: {
        const QString path =
            QFileDialog::getOpenFileName(parent, QStringLiteral("Apri un rapporto preparato"),
                                         startingFolder(FileFolder::PreparedReport),
                                         QStringLiteral("Rapporti preparati (*.frp);;Tutti i file (*)"));
        // Called after a cancel too, with an empty path.
        rememberFolder(FileFolder::PreparedReport, path);
        return path;
    }
    case PreviewSeams::FileKind::SavePrepared: {
        const QString path = withSuffix(
            QFileDialog::getSaveFileName(parent, QStringLiteral("Salva il rapporto preparato"),
                                         startingFolder(FileFolder::PreparedReport),
                                         QStringLiteral("Rapporti preparati (*.frp)")),
            QStringLiteral("frp"));
        rememberFolder(FileFolder::PreparedReport, path);
        return path;
    }
    case PreviewSeams::FileKind::SavePdf:
    case PreviewSeams::FileKind::SaveSignedPdf: {
        // Joins folder and name: "/home/u" and "a.pdf" give "/home/u/a.pdf".
        const QString start = QDir(startingFolder(FileFolder::Pdf)).filePath(proposed);
        const QString title = kind == PreviewSeams::FileKind::SavePdf ? QStringLiteral("Salva come PDF")
                                                                      : QStringLiteral("Salva il PDF firmato");
        const QString path = withSuffix(QFileDialog::getSaveFileName(parent, title, start,
                                                                     QStringLiteral("Documenti PDF (*.pdf)")),
                                        QStringLiteral("pdf"));
        rememberFolder(FileFolder::Pdf, path);
        return path;
    }
    case PreviewSeams::FileKind::OpenCertificate:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("File del certificato di firma"), proposed,
                                            QStringLiteral("Certificati di firma (*.p12 *.pfx);;Tutti i file (*)"));
    case PreviewSeams::FileKind::OpenPkcs11Module:
        return QFileDialog::getOpenFileName(parent, QStringLiteral("Modulo PKCS#11 della smart card"),
                                            proposed.isEmpty() ? QStringLiteral("/usr/lib") : proposed,
                                            QStringLiteral("Moduli PKCS#11 (*.so *.so.*);;Tutti i file (*)"));
    }
    return {};
}

// The dialog works on the caller's printer, so after true the page range and copies chosen are
// read from `printer` itself.
bool defaultPrintDialog(QWidget* parent, QPrinter& printer, int pageCount)
{
    QPrintDialog dialog(&printer, parent);
    dialog.setOptions(QAbstractPrintDialog::PrintPageRange | QAbstractPrintDialog::PrintCurrentPage |
                      QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintToFile);
    // The dialog counts pages from 1, unlike the page indexes in the preview window.
    dialog.setMinMax(1, pageCount);
    return dialog.exec() == QDialog::Accepted;
}

PreviewSeams defaultSeams()
{
    PreviewSeams s;
    s.fileName = defaultFileName;
    s.pdfPages = [](QWidget* parent, int pageCount, int currentPage) {
        return choosePages(parent, pageCount, currentPage, QStringLiteral("Salva come PDF"));
    };
    s.signedPdfPages = [](QWidget* parent, int pageCount, int currentPage) {
        return choosePages(parent, pageCount, currentPage, QStringLiteral("Salva il PDF firmato"));
    };
    s.issuePages = [](QWidget* parent, int pageCount, int currentPage, bool canSign) -> std::optional<IssueChoice> {
        // Carries the tick both ways: the remembered choice goes into the dialog and the user's
        // choice comes back through the pointer. It stays false when signing is not possible.
        bool sign = canSign && issueSigningAtStart();
        // Issuing cannot be undone: Enter alone issues the page in sight, not every page.
        std::optional<std::vector<int>> pages =
            choosePages(parent, pageCount, currentPage, QStringLiteral("Emetti le dichiarazioni"),
                        QStringLiteral("Emetti"), QStringLiteral("Pagine da emettere"), canSign ? &sign : nullptr,
                        true);
        if (!pages)
            return std::nullopt;
        // Without signing, `sign` is false only for want of a choice; storing it would overwrite
        // the remembered preference.
        if (canSign)
            rememberIssueSigning(sign);
        return IssueChoice{std::move(*pages), sign};
    };
    s.printDialog = defaultPrintDialog;
    s.hasPrinter = [] { return !QPrinterInfo::availablePrinters().isEmpty(); };
    return s;
}

} // namespace

PreviewSeams& PreviewWindow::seams()
{
    // Built at the first call and kept until the program ends.
    static PreviewSeams s = defaultSeams();
    return s;
}

void PreviewWindow::restoreDefaultSeams()
{
    // Assigns into the same object, so references already taken from seams() stay valid and see
    // the defaults.
    seams() = defaultSeams();
}

} // namespace preview
