#pragma once

#include <QApplication>
#include <QLocale>

// The application object: title "Dikelon", Qt's own texts (file, print and message dialogs,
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
