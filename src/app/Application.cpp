#include "app/Application.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "DikelonVersion.h"

#include <exception>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Dikelon"));
    // The menu entry's name: desktops take the window's icon and name from it.
    setDesktopFileName(QStringLiteral(DIKELON_APP_ID));
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportError(currentErrorMessage());
    }
    return false;
}
