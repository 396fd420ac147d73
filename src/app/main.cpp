#include "app/Application.h"
#include "app/Program.h"

#include "ui/ErrorBox.h"

#include <exception>
#include <memory>

int main(int argc, char** argv)
{
    Application app(argc, argv);
    try {
        const QString programDir = QCoreApplication::applicationDirPath() + u'/';
        Program program(programDir);
        if (!program.started())
            return 0;
        program.show();
        app.exec();
    } catch (const std::exception& e) {
        showErrorBoxNow(QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorBoxNow(QStringLiteral("Unknown error"));
    }
    return 0;
}
