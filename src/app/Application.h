#pragma once

#include <QApplication>
#include <QIcon>
#include <QLocale>

// The application object: title "Dikelon", the program's icon on every window, Qt's own texts (file, print and message dialogs,
// the boxes' context menus) in the system's language, and the backstop that turns an exception
// escaping any event into the error box (handlers are guarded; this only catches what slips
// through).
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

class QTranslator;

// Installs Qt's translations for `locale` from Qt's translations folder, owned by `app`; null
// when there are none for it (English, or the translations are not installed).
QTranslator* installQtTranslations(QCoreApplication& app, const QLocale& locale);

// The program's icon: the installed one from the icon theme, else the copy built into the program.
QIcon programIcon();
