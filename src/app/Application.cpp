#include "app/Application.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include <exception>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Dikelon"));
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
