#pragma once

// The folders the windows read and write, chosen once at start-up and passed in. Paths end in "/".

#include "report/TemplateFolder.h"

#include <QString>
#include <QStringList>

struct Folders {
    QString data;                  // holds Tabelle/ (and the backups beside the tables)
    QStringList templateFolders;   // where the declaration template is looked for, in order

    // The folder whose Modula1.frf a print reads: looked up at every call, so that a firm's own
    // template put in place while the program runs is used from the next print on.
    QString templates() const { return report::templateDir(templateFolders); }

    // Everything in one folder, as a portable program keeps it: the data in it, the templates
    // in its Moduli/. Tests and benchmarks run on such a folder.
    static Folders in(QString dir)
    {
        if (!dir.isEmpty() && !dir.endsWith(u'/'))
            dir += u'/';
        return {dir, {dir + QStringLiteral("Moduli/")}};
    }
};
