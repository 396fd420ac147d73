#pragma once

#include <QApplication>

// The application object: title "Dikelon", and the backstop that turns an exception escaping
// any event into the error box (handlers are guarded; this only catches what slips through).
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
