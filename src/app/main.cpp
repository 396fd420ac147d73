#include "app/Application.h"
#include "app/Program.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include <memory>

int main(int argc, char** argv)
{
    Application app(argc, argv);
    try {
        const QString programDir = QCoreApplication::applicationDirPath() + u'/';
        Program program(programDir);
        program.show();
        app.exec();
    } catch (...) {
        showErrorBoxNow(currentErrorMessage());
    }
    return 0;
}
