#pragma once

// A program on a temporary program directory, for widget tests of every window.
//
//   ProgramFixture f;
//   f.writeClienti({{1, "Rossi", "Via Roma 1", "Torino", "011"}});
//   TListaClienti& lista = f.start();     // builds the four windows as main() does
//   ...
//   QCOMPARE(f.errors, QStringList{"Cannot create file ....dat."});
//   auto saved = f.readClienti();          // the file as the store reads it back
//
// Error boxes never open: their texts are collected in `errors`. Every other message box is
// recorded in `boxes` and answered from `answers` (front first; "OK" when it runs out).

#include "app/Program.h"

#include "forms/TListaClienti.h"

#include "ui/ErrorBox.h"

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"
#include "report/Cp1252.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

struct ClienteRow {
    std::optional<int> id;
    QString denominazione, indirizzo, comune, telefono;
};

class ProgramFixture {
public:
    ProgramFixture()
    {
        QCoreApplication::setApplicationName(QStringLiteral("Dikelon"));
        setErrorBoxInterceptor([this](const QString& text) { errors << text; });
        setMessageBoxInterceptor([this](const MessageBoxRequest& request) {
            boxes.push_back(request);
            if (answers.empty())
                return QMessageBox::Ok;
            const QMessageBox::StandardButton answer = answers.front();
            answers.pop_front();
            return answer;
        });
    }

    ~ProgramFixture()
    {
        program.reset();
        setErrorBoxInterceptor({});
        setMessageBoxInterceptor({});
    }

    ProgramFixture(const ProgramFixture&) = delete;
    ProgramFixture& operator=(const ProgramFixture&) = delete;

    // The program directory, ending in "/".
    QString dir() const { return temp.path() + u'/'; }
    QString path(const QString& relative) const { return dir() + relative; }
    static std::filesystem::path fsPath(const QString& path)
    {
        return std::filesystem::path(QFile::encodeName(path).toStdString());
    }

    // Writes Tabelle/Clienti.dat through the store.
    void writeClienti(const std::vector<ClienteRow>& rows)
    {
        store::TvdqMemTable table("TabellaClienti", store::clientiFields());
        for (const ClienteRow& row : rows) {
            table.append();
            if (row.id)
                table.fieldByName("Id").setAsInteger(*row.id);
            table.fieldByName("Denominazione").setAsString(report::toCp1252(row.denominazione));
            table.fieldByName("Indirizzo").setAsString(report::toCp1252(row.indirizzo));
            table.fieldByName("Comune").setAsString(report::toCp1252(row.comune));
            table.fieldByName("Telefono").setAsString(report::toCp1252(row.telefono));
            table.post();
        }
        save(table, QStringLiteral("Tabelle/Clienti.dat"));
    }

    // Writes Tabelle/Titolare.dat through the store: one row, fields set by name.
    void writeImpresa(const std::vector<std::pair<QString, QString>>& fields)
    {
        store::TvdqMemTable table("TabellaImpresa", store::impresaFields());
        table.append();
        for (const auto& [name, value] : fields)
            table.fieldByName(name.toStdString()).setAsString(report::toCp1252(value));
        table.post();
        save(table, QStringLiteral("Tabelle/Titolare.dat"));
    }

    // Writes any bytes to a file under the program directory (broken table files and the like).
    void writeFile(const QString& relative, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path(relative)).absolutePath());
        QFile file(path(relative));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QByteArray readFile(const QString& relative) const
    {
        QFile file(path(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Reads a table file back through the store; the error text when it cannot.
    std::unique_ptr<store::TvdqMemTable> readClienti(QString* error = nullptr) const
    {
        return read(QStringLiteral("Tabelle/Clienti.dat"), store::clientiFields(), error);
    }
    std::unique_ptr<store::TvdqMemTable> readImpresa(QString* error = nullptr) const
    {
        return read(QStringLiteral("Tabelle/Titolare.dat"), store::impresaFields(), error);
    }
    std::unique_ptr<store::TvdqMemTable> readDichiarazioni(QString* error = nullptr) const
    {
        return read(QStringLiteral("Tabelle/Dichiarazioni.dat"), store::dichiarazioniFields(), error);
    }

    // The rows of a customer table as the tests compare them.
    static std::vector<ClienteRow> rowsOf(store::TvdqMemTable& table)
    {
        std::vector<ClienteRow> rows;
        const int id = table.findField("Id");
        auto text = [&](int row, const char* name) { return report::fromCp1252(table.asStringAt(row, table.findField(name))); };
        for (int r = 0; r < table.recordCount(); ++r) {
            ClienteRow row;
            if (!table.isNullAt(r, id))
                row.id = table.asIntegerAt(r, id);
            row.denominazione = text(r, "Denominazione");
            row.indirizzo = text(r, "Indirizzo");
            row.comune = text(r, "Comune");
            row.telefono = text(r, "Telefono");
            rows.push_back(row);
        }
        return rows;
    }

    // Builds the windows as main() does and shows the main window; a program started before
    // ends first, as at a restart (it holds the data folder's lock).
    TListaClienti& start(bool show = true) { return startOn(Folders::in(dir()), show); }

    // The same on folders of the test's choosing (data and templates apart).
    TListaClienti& startOn(const Folders& folders, bool show = true)
    {
        program.reset();
        program = std::make_unique<Program>(folders);
        TListaClienti& lista = *program->forms().ListaClienti;
        if (show) {
            program->show();
            lista.activateWindow();
            if (!QTest::qWaitForWindowExposed(&lista))
                qWarning("main window not exposed");
        }
        return lista;
    }

    TListaClienti& lista() { return *program->forms().ListaClienti; }

    QTemporaryDir temp;
    std::unique_ptr<Program> program;
    QStringList errors;
    std::vector<MessageBoxRequest> boxes;
    std::deque<QMessageBox::StandardButton> answers;

private:
    void save(store::TvdqMemTable& table, const QString& relative)
    {
        QDir().mkpath(path(QStringLiteral("Tabelle")));
        store::TvdqBinaryStreamFormat format;
        table.SaveToFileViaFormat(fsPath(path(relative)), format);
    }

    std::unique_ptr<store::TvdqMemTable> read(const QString& relative, std::vector<store::FieldDef> fields,
                                              QString* error) const
    {
        auto table = std::make_unique<store::TvdqMemTable>("Read", std::move(fields));
        store::TvdqBinaryStreamFormat format;
        try {
            table->LoadFromFileViaFormat(fsPath(path(relative)), format);
        } catch (const std::exception& e) {
            if (error)
                *error = QString::fromUtf8(e.what());
            return nullptr;
        }
        return table;
    }
};

// Compares rows field by field, with a readable message.
inline bool sameRows(const std::vector<ClienteRow>& actual, const std::vector<ClienteRow>& expected)
{
    if (actual.size() != expected.size()) {
        qWarning("row count %d, expected %d", int(actual.size()), int(expected.size()));
        return false;
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const ClienteRow& a = actual[i];
        const ClienteRow& e = expected[i];
        if (a.id != e.id || a.denominazione != e.denominazione || a.indirizzo != e.indirizzo
            || a.comune != e.comune || a.telefono != e.telefono) {
            qWarning("row %d: got {%s, %s, %s, %s, %s}, expected {%s, %s, %s, %s, %s}", int(i),
                     a.id ? qPrintable(QString::number(*a.id)) : "null", qPrintable(a.denominazione),
                     qPrintable(a.indirizzo), qPrintable(a.comune), qPrintable(a.telefono),
                     e.id ? qPrintable(QString::number(*e.id)) : "null", qPrintable(e.denominazione),
                     qPrintable(e.indirizzo), qPrintable(e.comune), qPrintable(e.telefono));
            return false;
        }
    }
    return true;
}
