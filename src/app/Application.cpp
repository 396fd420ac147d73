#include "app/Application.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"

#include "DikelonVersion.h"

#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <exception>

QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale)
{
    auto* translator = new QTranslator(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return nullptr;
    }
    app.installTranslator(translator);
    return translator;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Dikelon"));
    // The menu entry's name: desktops take the window's icon and name from it.
    setDesktopFileName(QStringLiteral(DIKELON_APP_ID));
    installQtTranslations(*this, QLocale());
    setWindowIcon(programIcon());
}

QIcon programIcon()
{
    // The installed icon theme's first (the desktop's own sizes), else the one built in.
    QIcon icon = QIcon::fromTheme(QStringLiteral("dikelon"));
    if (icon.isNull()) {
        for (int size : {32, 64, 256})
            icon.addFile(QStringLiteral(":/icons/dikelon-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ui::reportError(ui::currentErrorMessage());
    }
    return false;
}
