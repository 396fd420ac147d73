// The pieces of the shell that every window relies on: the error box, the guard, text conversion.

#include "ui/ErrorBox.h"
#include "ui/FormDialog.h"
#include "report/Cp1252.h"
#include "ui/Guard.h"
#include "ui/StandardIcon.h"
#include "ui/Text.h"
#include "ui/TextBox.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>

#include <stdexcept>

// The error box interceptor is shared by the whole process, so a slot that sets one has to clear
// it again. Left in place, it would keep realErrorBox from ever seeing a box.
class TstUiShared : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other slots. realErrorBox expects the same name as the
    // box's caption.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("Dikelon")); }

    // In the boxes one types in, the accent of "ì" is a stroke that stands above the letter, not a
    // pixel where the dot of "i" is: "Forlì" never reads "Forli".
    void entryFontShowsTheAccentOfI()
    {
        const QFont font = ui::entryFont();
        // The height of the ink above the x-height: the dot or the accent.
        auto markHeight = [&font](const QString& letter) {
            QImage image(30, 30, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            painter.drawText(QPointF(5, 20), letter);
            painter.end();
            // The text's baseline is at y 20, so the rows above this one lie over the body of a
            // small letter and hold only its dot or accent.
            const int xTop = 20 - QFontMetrics(font).xHeight();
            int top = -1;
            int bottom = -1;
            for (int y = 0; y < xTop; ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qGray(image.pixel(x, y)) < 160) {
                        // Rows are scanned downwards: the first inked row fixes the top and each
                        // later one moves the bottom. Ink on rows 8 to 10 gives 10 - 8 + 1 = 3,
                        // and no ink gives 0.
                        top = top < 0 ? y : top;
                        bottom = y;
                    }
            return top < 0 ? 0 : bottom - top + 1;
        };
        // The margin of two rows separates a real stroke from a dot merely drawn one row higher.
        QVERIFY2(markHeight(QStringLiteral("ì")) >= markHeight(QStringLiteral("i")) + 2,
                 qPrintable(QStringLiteral("%1 against %2").arg(markHeight(QStringLiteral("ì"))).arg(markHeight(QStringLiteral("i")))));
    }

    // All rows fit one comparison: a period is added when the last character's code is above that
    // of the period itself. Hence "?", ":" and "/" receive one, while "!", ")" and a space do not.
    // It is not a test for punctuation.
    void errorBoxText_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Stream read error" << "Stream read error.";
        QTest::newRow("digit") << "Error 5" << "Error 5.";
        QTest::newRow("question mark") << "Delete record?" << "Delete record?.";
        QTest::newRow("colon") << "Bad value:" << "Bad value:.";
        QTest::newRow("period") << "Done." << "Done.";
        QTest::newRow("parenthesis") << "(x)" << "(x)";
        QTest::newRow("exclamation") << "Stop!" << "Stop!";
        QTest::newRow("space") << "trailing " << "trailing ";
        QTest::newRow("slash, above the period") << "C:/x/" << "C:/x/.";
        // There is no last character to look at, so the text stays empty rather than becoming a
        // lone period.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("accented letter") << QString::fromUtf8("perché") << QString::fromUtf8("perché.");
    }
    void errorBoxText()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(ui::errorBoxText(message), shown);
    }

    // A guarded handler that throws: the rest of it is skipped, the message reaches the box,
    // and the guard forwards the signal's arguments.
    void guardReportsAndSkipsTheRest()
    {
        QStringList shown;
        // The lambda refers to a local list, so it must be removed before this function returns.
        ui::setErrorBoxInterceptor([&](const QString& text) { shown << text; });
        QPushButton button;
        bool after = false;
        // Starts as true because a click on a button that is not checkable sends false; otherwise
        // a lost argument would go unnoticed.
        bool checkedArg = true;
        QObject::connect(&button, &QPushButton::clicked, &button, ui::guarded([&] {
                             throw std::runtime_error("Cannot create file /x/Tabelle/Clienti.dat");
                             after = true;
                         }));
        // Connected second, so it runs after the throwing handler. That it runs at all shows the
        // guard kept the exception from reaching Qt's signal delivery.
        QObject::connect(&button, &QPushButton::clicked, &button, ui::guarded([&](bool checked) { checkedArg = checked; }));
        QTest::mouseClick(&button, Qt::LeftButton);
        ui::setErrorBoxInterceptor({});
        // The period comes from errorBoxText: the interceptor receives the text as the box would
        // show it.
        QCOMPARE(shown, QStringList{"Cannot create file /x/Tabelle/Clienti.dat."});
        QVERIFY(!after);
        QCOMPARE(checkedArg, false);
        // The result tells the caller whether the work finished: true without an exception, false
        // after one.
        QVERIFY(ui::runGuarded([] {}));
        // An interceptor that does nothing keeps the next error from opening a real box.
        ui::setErrorBoxInterceptor([](const QString&) {});
        // An int is not a std::exception, so the guard has to catch other thrown types too.
        QVERIFY(!ui::runGuarded([] { throw 42; }));
        ui::setErrorBoxInterceptor({});
    }

    // Without the seam the real box appears after the handler has returned: caption the title,
    // stop icon, one "OK", modal to the whole program; two errors give two boxes, one at a time.
    void realErrorBox()
    {
        // A copy of what the box looked like while open, since the box is closed before the checks
        // run.
        struct Seen {
            QString caption, text;
            QMessageBox::Icon icon;
            int buttons;
            Qt::WindowModality modality;
            int openBoxes;
            QString button;
        };
        QList<Seen> seen;
        // A modal box waits for an answer, so a timer looks for it and closes it while the test
        // waits below. The list is declared first and therefore outlives the timer that fills it.
        QTimer driver;
        driver.setInterval(10);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // No box yet, or one still being opened: the next tick, 10 ms later, looks again.
            if (!box || !box->isVisible())
                return;
            const QWidgetList windows = QApplication::topLevelWidgets();
            // Counts the visible message boxes, not just the active one; if the second had opened
            // over the first, the count would be 2.
            const int open = int(std::count_if(windows.cbegin(), windows.cend(), [](QWidget* w) {
                return qobject_cast<QMessageBox*>(w) && w->isVisible();
            }));
            // The ampersand that marks the Alt letter is stripped, so the caption compares as
            // plain "OK".
            seen.append({box->windowTitle(), box->text(), box->icon(), int(box->buttons().size()),
                         box->windowModality(), open, box->buttons().value(0)->text().remove(u'&')});
            // Closing the first box is what lets the second one appear.
            box->accept();
        });
        driver.start();
        ui::reportError(QStringLiteral("Stream read error"));
        ui::reportError(QStringLiteral("Second."));
        QVERIFY(seen.isEmpty());   // nothing shown inside the handler
        // Keeps the event loop running until both boxes have been recorded or the wait times out;
        // without it the deferred boxes would never open.
        QTRY_COMPARE(seen.size(), 2);
        driver.stop();
        QCOMPARE(seen[0].caption, QStringLiteral("Dikelon"));
        QCOMPARE(seen[0].text, QStringLiteral("Stream read error."));
        QCOMPARE(seen[0].icon, QMessageBox::Critical);
        QCOMPARE(seen[0].buttons, 1);
        QCOMPARE(seen[0].button, QStringLiteral("OK"));
        QCOMPARE(seen[0].modality, Qt::ApplicationModal);
        // A message that already ends in a period is shown unchanged.
        QCOMPARE(seen[1].text, QStringLiteral("Second."));
        QCOMPARE(seen[1].openBoxes, 1);
    }

    // Every answer of a box gets its own Alt letter, a word's first where one is free.
    void captionMnemonics_data()
    {
        QTest::addColumn<QStringList>("captions");
        QTest::addColumn<QStringList>("shown");
        // "Salva" takes S, so "Scarta" moves on to its next free letter, c.
        QTest::newRow("close question") << QStringList{"Salva", "Scarta", "Annulla"}
                                        << QStringList{"&Salva", "S&carta", "&Annulla"};
        // T is gone by the third caption. The first letter of its second word, e, is preferred to
        // the nearer i inside "Tieni".
        QTest::newRow("merge question") << QStringList{"Applica le mie", "Tieni il file", "Tieni entrambi"}
                                        << QStringList{"&Applica le mie", "&Tieni il file", "Tieni &entrambi"};
        // Letters already marked are reserved before any are handed out: "Apri" comes first but
        // must leave A to "&Annulla".
        QTest::newRow("one given keeps its letter") << QStringList{"Apri", "&Annulla"}
                                                    << QStringList{"A&pri", "&Annulla"};
        QTest::newRow("no letter left") << QStringList{"OK", "Ok"} << QStringList{"&OK", "O&k"};
        // Letters are compared without regard to case, and a caption with none free stays unmarked
        // rather than sharing one.
        QTest::newRow("nothing free") << QStringList{"A", "a"} << QStringList{"&A", "a"};
    }
    void captionMnemonics()
    {
        QFETCH(QStringList, captions);
        QFETCH(QStringList, shown);
        QCOMPARE(ui::withMnemonics(captions), shown);
    }

    void textConversion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("back");
        QTest::newRow("ascii") << "Rossi & C." << QByteArray("Rossi & C.") << "Rossi & C.";
        QTest::newRow("accents and euro") << QString::fromUtf8("Città €") << QByteArray("Citt\xE0 \x80")
                                          << QString::fromUtf8("Città €");
        // Each character without a Windows-1252 byte becomes one question mark, so the way back
        // cannot restore it. The literal is split after \xF3 because the d that follows is a hex
        // digit and would be read as part of the escape.
        QTest::newRow("no byte for it") << QString::fromUtf8("Łódź 中") << QByteArray("?\xF3" "d? ?")
                                        << QString::fromUtf8("?ód? ?");
        // The emoji takes two UTF-16 units but counts as one character, so it gives one question
        // mark, not two.
        QTest::newRow("outside the plane") << QString::fromUtf8("a😀b") << QByteArray("a?b") << "a?b";
        // Some converters use 0x1A as their substitute for unknown characters; here it is ordinary
        // text and must pass both ways.
        QTest::newRow("control 0x1A kept") << QString(QChar(0x1A)) + u'x' << QByteArray("\x1Ax")
                                           << QString(QChar(0x1A)) + u'x';
    }
    void textConversion()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, back);
        const std::string stored = report::toCp1252(text);
        QCOMPARE(QByteArray::fromStdString(stored), bytes);
        QCOMPARE(report::fromCp1252(stored), back);
    }

    // The buttons' shared standard images show what the style's own icons show, at every size,
    // density and mode, although they read only the small image until a larger one is needed.
    void standardIconsAsTheStyles()
    {
        const QStyle* style = QApplication::style();
        for (const QStyle::StandardPixmap image :
             {QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton, QStyle::SP_BrowserReload}) {
            const QIcon ours = ui::standardIcon(style, image);
            const QIcon theirs = style->standardIcon(image);
            QVERIFY(!ours.isNull());
            // The sizes and densities together ask for 12 to 128 device pixels, so both the small
            // image and the larger ones have to be read.
            for (const int size : {12, 16, 24, 32, 64}) {
                for (const qreal ratio : {1.0, 2.0}) {
                    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled}) {
                        const QString where = QStringLiteral("image %1, %2 px at %3x, mode %4")
                                                  .arg(int(image)).arg(size).arg(ratio).arg(int(mode));
                        const QPixmap a = ours.pixmap(QSize(size, size), ratio, mode);
                        const QPixmap b = theirs.pixmap(QSize(size, size), ratio, mode);
                        // Two null pixmaps would compare as equal below, so an empty result is
                        // ruled out first.
                        QVERIFY2(!a.isNull(), qPrintable(where));
                        QVERIFY2(a.toImage() == b.toImage(), qPrintable(where));
                        // Equal pixels are not enough: a different ratio would draw the same image
                        // at another size.
                        QCOMPARE(a.devicePixelRatio(), b.devicePixelRatio());
                    }
                }
                QCOMPARE(ours.actualSize(QSize(size, size)), theirs.actualSize(QSize(size, size)));
            }
            QCOMPARE(ours.availableSizes(), theirs.availableSizes());
        }
    }

    // What a guarded box takes, pasted or typed: composed, in capitals where the files hold
    // them, on one line, and at most its field's size, the cut made in what was put in.
    void textBoxFilter_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("upper");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("cursorAfter");
        QTest::addColumn<QString>("note");
        const QString cut4 = ui::cutNote(4);
        // The letter and its combining accent join into one character, so six units go in and the
        // cursor ends at 5.
        QTest::newRow("decomposed accent") << 32 << false << "" << 0 << QString::fromUtf8("Citta\u0300") << ""
                                           << QString::fromUtf8("Citt\u00e0") << 5 << "";
        QTest::newRow("decomposed, upper case") << 32 << true << "" << 0 << QString::fromUtf8("citta\u0300") << ""
                                                << QString::fromUtf8("CITT\u00c0") << 5 << "";
        // The capital of the micro sign is the Greek letter Mu, which Windows-1252 lacks. The sign
        // therefore stays as it is while g becomes G.
        QTest::newRow("micro sign kept in capitals") << 2 << true << "" << 0 << QString::fromUtf8("\u00b5g") << ""
                                                     << QString::fromUtf8("\u00b5G") << 2 << "";
        QTest::newRow("micro sign typed") << 2 << true << "" << 0 << "" << QString::fromUtf8("\u00b5")
                                          << QString::fromUtf8("\u00b5") << 1 << "";
        // The line break turns into a single space before the length is measured: "12 345" is cut
        // to "12 3". Cutting first would keep only "12" and the break.
        QTest::newRow("line break before the cut") << 4 << false << "" << 0 << "12\r\n345" << "" << "12 3" << 4 << cut4;
        QTest::newRow("100 characters into 96") << 96 << false << "" << 0 << QString(100, u'a') << ""
                                                << QString(96, u'a') << 96 << ui::cutNote(96);
        // Four of six places are taken, so two pasted characters go in at the cursor and "cd"
        // behind it survives.
        QTest::newRow("the paste is cut, not the end") << 6 << false << "abcd" << 2 << "XYZW" << "" << "abXYcd" << 4
                                                       << ui::cutNote(6);
        // No room is left: text and cursor stay put, but the note still explains why the key did
        // nothing.
        QTest::newRow("typed into a full box") << 4 << false << "1234" << 2 << "" << "5" << "1234" << 2 << cut4;
        // The unsupported letter is removed first, leaving "abcdef", which is then cut to four.
        // Both notes appear, the refusal on the first line.
        QTest::newRow("refused and cut") << 4 << false << "" << 0 << QString::fromUtf8("ab\u0141cdef") << ""
                                         << "abcd" << 4 << ui::refusedNote(QString::fromUtf8("\u0141")) + u'\n' + cut4;
        QTest::newRow("fits exactly") << 4 << false << "" << 0 << "1\t34" << "" << "1 34" << 4 << "";
        // A size of 0 means unlimited, not that nothing fits.
        QTest::newRow("no size, no limit") << 0 << false << "" << 0 << QString(300, u'x') << "" << QString(300, u'x')
                                           << 300 << "";
    }
    void textBoxFilter()
    {
        QFETCH(int, size);
        QFETCH(bool, upper);
        QFETCH(QString, before);
        QFETCH(int, cursor);
        QFETCH(QString, pasted);
        QFETCH(QString, typed);
        QFETCH(QString, note);
        QWidget window;
        window.resize(400, 200);
        auto* box = new QLineEdit(&window);
        box->setGeometry(10, 10, 200, 22);
        ui::guardTextBox(box, upper);
        // The validator is fetched from the box, so guardTextBox has to come first.
        ui::textBoxValidator(box)->setMaxSize(size);
        box->setText(before);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        box->setFocus();
        // setText leaves the cursor at the end, so the starting position is set after it.
        box->setCursorPosition(cursor);
        if (!pasted.isEmpty()) {
            // Ctrl+V as the window system hands it over, shortcut handling included: the line
            // edit's own paste of the clipboard's text.
            QGuiApplication::clipboard()->setText(pasted);
            window.activateWindow();
            // Without an active window the shortcut would not reach the line edit, and the paste
            // would silently not happen.
            QVERIFY(QTest::qWaitForWindowActive(&window));
            QTest::keyClick(window.windowHandle(), Qt::Key_V, Qt::ControlModifier);
        }
        // Typed characters arrive one event at a time, as text without a key code, so signs absent
        // from the keyboard can be sent too.
        for (const QChar c : typed)
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(c), {});
        QTEST(box->text(), "shown");
        QTEST(box->cursorPosition(), "cursorAfter");
        // The same note goes to assistive technology through the box's description, which is empty
        // when nothing was changed or cut.
        QCOMPARE(box->accessibleDescription(), note);
        QLabel* shownNote = ui::textBoxValidator(box)->note();
        // The label may be null when there is nothing to tell, so a missing label and a hidden one
        // both count as no note.
        QCOMPARE(shownNote && shownNote->isVisible(), !note.isEmpty());
        if (shownNote && shownNote->isVisible()) {
            QCOMPARE(shownNote->text(), note);
            // The next key takes it away.
            QTest::keyClick(box, Qt::Key_End);
            QVERIFY(!shownNote->isVisible());
        }
    }

    // Every byte reads as the code page's decoder reads it, the bytes above 0x7F included.
    void everyByteDecoded()
    {
        std::string all;
        // The counter is an int because an unsigned byte could never fall below 0 and end the
        // loop.
        for (int b = 255; b >= 0; --b)
            all += char(b);
        QStringDecoder decoder("windows-1252");
        // The string contains a NUL byte, so the view is given the full length of 256 instead of
        // stopping there.
        QCOMPARE(report::fromCp1252(all), decoder.decode(QByteArrayView(all.data(), qsizetype(all.size()))));
        QCOMPARE(report::fromCp1252(std::string()), QString());
    }
};

// Widgets, clipboard and styles need a full QApplication, which this macro creates before running
// the slots.
QTEST_MAIN(TstUiShared)
#include "tst_ui_shared.moc"
