#pragma once

// The two folders the windows read and write, chosen once at start-up and passed in.
// Both paths end in "/".

#include <QString>

struct Folders {
    QString data;        // holds Tabelle/ (and the backups beside the tables)
    QString templates;   // holds the declaration template, Modula1.frf

    // Everything in one folder, as a portable program keeps it: the data in it, the templates
    // in its Moduli/. Tests and benchmarks run on such a folder.
    static Folders in(QString dir)
    {
        if (!dir.isEmpty() && !dir.endsWith(u'/'))
            dir += u'/';
        return {dir, dir + QStringLiteral("Moduli/")};
    }
};
