// The one command-line contract of the three programs: -h/--help and -v/--version on standard
// output with status 0; an unknown option or a wrong number of arguments refused with the usage
// on standard error and status 2.

#include "app/CommandLine.h"

#include "DikelonVersion.h"

#include <QProcess>
#include <QTest>

// Checks the contract at two levels: parse() calls parseCommandLine directly, while programs() and
// toolHelpListsEveryForm() start the executables and look at their output. Qt Test runs a _data
// slot first and then the slot of the same name once for each row it added, so a new case needs
// only a new row.
class TstCommandLine : public QObject {
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("action");
        // Expected file name; empty where the action takes no file.
        QTest::addColumn<QString>("file");
        using A = CommandLine::Action;
        QTest::newRow("nothing: the window") << QStringList{} << int(A::Run) << QString();
        QTest::newRow("-h") << QStringList{"-h"} << int(A::Help) << QString();
        QTest::newRow("--version") << QStringList{"--version"} << int(A::Version) << QString();
        QTest::newRow("a prepared report") << QStringList{"a.frp"} << int(A::OpenReport) << "a.frp";
        // "--" ends the options, so the leading dash of the next argument belongs to a file name.
        QTest::newRow("a file named like an option, after --") << QStringList{"--", "-a.frp"} << int(A::OpenReport)
                                                              << "-a.frp";
        QTest::newRow("unknown option") << QStringList{"--bogus"} << int(A::Usage) << QString();
        // An option is looked for after the file too, and this one is refused as unknown rather
        // than taken as a second file.
        QTest::newRow("an option after the file") << QStringList{"a.frp", "-x"} << int(A::Usage) << QString();
        QTest::newRow("two files") << QStringList{"a.frp", "b.frp"} << int(A::Usage) << QString();
        // Help is accepted only by itself; with a file beside it the whole line is refused.
        QTest::newRow("help with more") << QStringList{"--help", "a.frp"} << int(A::Usage) << QString();
    }
    void parse()
    {
        QFETCH(QStringList, args);
        QFETCH(int, action);
        QFETCH(QString, file);
        std::vector<std::string> list;
        for (const QString& a : args)
            list.push_back(a.toStdString());
        const CommandLine c = parseCommandLine(list);
        QCOMPARE(int(c.action), action);
        QCOMPARE(QString::fromStdString(c.file), file);
        // An error text must be there for Usage and must be missing for the other actions.
        QCOMPARE(c.error.empty(), action != int(CommandLine::Action::Usage));
    }

    void programs_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        // For both streams an empty text means that nothing may be written there, not that the
        // output goes unchecked.
        QTest::addColumn<QString>("out");   // what standard output starts with
        QTest::addColumn<QString>("err");   // what standard error starts with
        // Starts with a space because the program's name is put before it, and ends with a newline
        // so that a longer version cannot match.
        const QString version = QStringLiteral(" " DIKELON_VERSION "\n");
        for (const char* p : {DIKELON, DIKELON_PDF, DIKELON_DATA}) {
            const QString program = QString::fromUtf8(p);
            // The macros hold paths; the part after the last slash is the name the program prints
            // and the row is labelled with.
            const QString name = program.section(u'/', -1);
            for (const char* v : {"-v", "--version"})
                QTest::addRow("%s %s", qPrintable(name), v) << program << QStringList{v} << 0 << name + version << "";
            for (const char* h : {"-h", "--help"})
                QTest::addRow("%s %s", qPrintable(name), h) << program << QStringList{h} << 0 << "usage: " + name << "";
            // dikelon-data's refusal is its usage alone.
            QTest::addRow("%s --bogus", qPrintable(name))
                << program << QStringList{"--bogus"} << 2 << ""
                << (name == QLatin1String("dikelon-data") ? "usage: " + name : name + ": ");
        }
        // The rows from here on are refusals particular to one program, each with the start of its
        // own message.
        QTest::newRow("dikelon, two files") << QString::fromUtf8(DIKELON) << QStringList{"a.frp", "b.frp"} << 2 << ""
                                            << "dikelon: one file at most";
        QTest::newRow("dikelon-pdf, one argument") << QString::fromUtf8(DIKELON_PDF) << QStringList{"dir"} << 2 << ""
                                                   << "dikelon-pdf: a folder and a PDF are needed";
        QTest::newRow("dikelon-pdf --issue, two") << QString::fromUtf8(DIKELON_PDF) << QStringList{"--issue", "a", "b"}
                                                  << 2 << "" << "dikelon-pdf: --issue takes one folder";
        // The folder and the PDF are both given, so the missing --sign is the only reason to
        // refuse.
        QTest::newRow("dikelon-pdf --p12 without --sign")
            << QString::fromUtf8(DIKELON_PDF) << QStringList{"--p12", "x.p12", "dir", "out.pdf"} << 2 << ""
            << "dikelon-pdf: --p12 needs --sign";
        QTest::newRow("dikelon-data, one argument") << QString::fromUtf8(DIKELON_DATA) << QStringList{"dump"} << 2 << ""
                                                    << "usage: dikelon-data";
    }
    void programs()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        p.start(program, args);
        // Also false when the program could not be started, so a wrong path fails here and not in
        // the comparisons below.
        QVERIFY(p.waitForFinished(30000));
        const QString stdOut = QString::fromUtf8(p.readAllStandardOutput());
        const QString stdErr = QString::fromUtf8(p.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), status);
        // Every text starts with an empty one, so an empty expectation needs its own test or stray
        // output would pass.
        QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
        QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), qPrintable(stdErr));
        // A refusal shows the forms the program takes.
        if (status == 2)
            QVERIFY2(stdErr.contains(QStringLiteral("usage: ")), qPrintable(stdErr));
    }

    // dikelon-pdf's help names every form it takes.
    void toolHelpListsEveryForm()
    {
        QProcess p;
        p.start(QString::fromUtf8(DIKELON_PDF), {QStringLiteral("--help")});
        QVERIFY(p.waitForFinished(30000));
        const QString help = QString::fromUtf8(p.readAllStandardOutput());
        // The form is also the failure message, which tells which one the help lacks.
        for (const char* form : {"DIR OUT.pdf", "--issue", "--rebuild-register", "--list-certificates", "--quiet"})
            QVERIFY2(help.contains(QLatin1String(form)), form);
    }
};

// Gives the test a QCoreApplication only: it opens no window itself, so it needs no display.
QTEST_GUILESS_MAIN(TstCommandLine)
#include "tst_command_line.moc"
