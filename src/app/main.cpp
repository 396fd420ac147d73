/*
 * Turns the command line into a text answer on the console, a preview of one prepared report, or
 * the full program. The text answers return before any window exists. The other two share one
 * Application, and each has its own try block, so an exception thrown there ends in an error box.
 */
#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/StartFolders.h"

#include "preview/PreviewWindow.h"
#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "report/PreparedReportFile.h"

#include "DikelonVersion.h"

#include <QStandardPaths>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // Answered before the application object, which needs a display.
    const CommandLine command = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
    case CommandLine::Action::Help:
        std::fputs(kProgramUsage, stdout);
        return 0;
    case CommandLine::Action::Version:
        std::fputs("dikelon " DIKELON_VERSION "\n", stdout);
        return 0;
    case CommandLine::Action::Usage:
        // Status 2 marks a bad command line, apart from the 1 of a report that fails to open.
        std::fprintf(stderr, "dikelon: %s\n%s", command.error.c_str(), kProgramUsage);
        return 2;
    case CommandLine::Action::Run:
    case CommandLine::Action::OpenReport:
        break;
    }

    Application app(argc, argv);
    if (command.action == CommandLine::Action::OpenReport) {
        // A prepared report opened from the file manager: the preview alone, which neither reads
        // nor locks the data folder.
        try {
            const report::PreparedReport pages = report::LoadPreparedReport(QString::fromLocal8Bit(command.file.c_str()));
            preview::PreviewWindow window(pages);
            if (!pages.title.isEmpty())
                window.setWindowTitle(pages.title);
            window.exec();
            return 0;
        } catch (...) {
            ui::showErrorBoxNow(ui::currentErrorMessage());
            return 1;
        }
    }
    try {
        // Qt can tell this path only once the application object exists.
        const QString programDir = QCoreApplication::applicationDirPath() + u'/';
        QString userDataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        // An empty location stays empty: with the slash added it would name the root folder.
        if (!userDataDir.isEmpty())
            userDataDir += u'/';
        Program program(startFolders(programDir, userDataDir));
        // Not started means a quiet exit: no window, no event loop, status 0.
        if (!program.started())
            return 0;
        program.show();
        app.exec();
    } catch (...) {
        ui::showErrorBoxNow(ui::currentErrorMessage());
    }
    return 0;
}
