#include "app/Application.h"
#include "app/Program.h"
#include "app/StartFolders.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "DikelonVersion.h"

#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const char* const kHelp =
    "usage: dikelon [--version | --help]\n"
    "  Starts Dikelon: the firm's data, its customers and their declarations of conformity.\n"
    "  The tables are kept beside the program when its folder is writable, else in the user's\n"
    "  data folder (~/.local/share/Dikelon); the window \"Informazioni\" (F1) shows where.\n";

} // namespace

int main(int argc, char** argv)
{
    // Answered before the application object, which needs a display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("dikelon " DIKELON_VERSION "\n", stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }

    Application app(argc, argv);
    try {
        const QString programDir = QCoreApplication::applicationDirPath() + u'/';
        QString userDataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        if (!userDataDir.isEmpty())
            userDataDir += u'/';
        Program program(startFolders(programDir, userDataDir));
        if (!program.started())
            return 0;
        program.show();
        app.exec();
    } catch (...) {
        ui::showErrorBoxNow(ui::currentErrorMessage());
    }
    return 0;
}
