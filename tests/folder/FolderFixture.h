#pragma once

// Customer files and copies of the customer list over one temporary folder, without a window.

#include "folder/CustomerList.h"

#include "report/Cp1252.h"
#include "report/Files.h"

#include "store/TableFile.h"
#include "store/TableSchemas.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A customer as the tests write it: number, name and telephone.
struct Customer {
    std::optional<int> id;
    std::string name;
    std::string telefono;
};

inline void setCustomer(store::TvdqMemTable& t, const Customer& c)
{
    if (c.id)
        t.fieldByName("Id").setAsInteger(*c.id);
    t.fieldByName("Denominazione").setAsString(c.name);
    t.fieldByName("Telefono").setAsString(c.telefono);
}

inline void writeCustomers(const QString& path, const std::vector<Customer>& rows)
{
    store::TvdqMemTable t("TabellaClienti", store::clientiFields());
    for (const Customer& c : rows) {
        t.append();
        setCustomer(t, c);
        t.post();
    }
    store::TvdqBinaryStreamFormat format;
    t.SaveToFileViaFormat(report::localPath(path), format);
}

// The rows of a table as "3 NERI 011", "- NAME" for a row without a number.
inline QStringList rowsOf(const store::TvdqMemTable& t)
{
    const int id = t.findField("Id"), name = t.findField("Denominazione"), tel = t.findField("Telefono");
    QStringList rows;
    for (int r = 0; r < t.recordCount(); ++r) {
        QString row = t.isNullAt(r, id) ? QStringLiteral("-") : QString::number(t.asIntegerAt(r, id));
        row += u' ' + report::fromCp1252(t.asStringAt(r, name));
        if (const std::string phone = t.asStringAt(r, tel); !phone.empty())
            row += u' ' + report::fromCp1252(phone);
        rows << row;
    }
    return rows;
}

inline QStringList fileRowsAt(const QString& path)
{
    store::TvdqMemTable t("TabellaClienti", store::clientiFields());
    store::TvdqBinaryStreamFormat format;
    t.LoadFromFileViaFormat(report::localPath(path), format);
    return rowsOf(t);
}

// The row holding this name, -1 when none.
inline int rowNamed(const store::TvdqMemTable& t, const std::string& name)
{
    const int field = t.findField("Denominazione");
    for (int r = 0; r < t.recordCount(); ++r)
        if (t.asStringAt(r, field) == name)
            return r;
    return -1;
}

// One copy of the program's customer list on the file, as the main window holds it.
struct ListCopy {
    explicit ListCopy(const QString& path)
        : table("TabellaClienti", store::clientiFields()), list(table, path)
    {
        list.load(format);
    }

    // Writes as the window's save does, without the backups and the boxes.
    void write(folder::TableFileState& state)
    {
        store::FileIdentity written;
        try {
            store::saveToFileChecked(table, report::localPath(list.path()), format, state.identity, written);
        } catch (...) {
            if (written.exists)
                state.identity = written;
            throw;
        }
        state.identity = written;
    }

    std::optional<std::vector<int>> save(const folder::CustomerList::Resolve& resolve)
    {
        return list.save(format, [this](folder::TableFileState& s) { write(s); }, resolve);
    }

    store::TvdqMemTable table;
    store::TvdqBinaryStreamFormat format;
    folder::CustomerList list;
};
