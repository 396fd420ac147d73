// Time from the start of the program to the main window painted, with 0, 10 000 and 1 000 000
// customers in Clienti.dat, against a bare window holding a QTableView over the same number of
// rows; then the cost of one scroll step of the grid at 100 and at 1 000 000 rows, and of one step
// of the search box at 1 000 000 rows (each a whole pass over the rows: a far match, no match, and
// "next" for a text only one customer has).
//
//   bench_app_startup [--quick]      (--quick: 100 000 in place of 1 000 000)
//
// Start-up is timed per process: this program starts itself as a child that builds either the
// real windows (as main() does, on a program directory holding the customer file) or the bare
// window, and reports the moment the grid was first painted; the time counts from just before
// the child process is started, so it includes loading the libraries and the application object.
// "main window" is the same start with the main window alone, without the three dialogs.
// The in-process columns time only building the windows and painting, after a warm-up.
// Runs headless (offscreen) unless QT_QPA_PLATFORM says otherwise. Each figure is the median of
// several runs; the table files are written before any timing starts.

#include "app/Program.h"

#include "forms/TListaClienti.h"

#include "ui/Text.h"

#include "store/TvdqBinaryStreamFormat.h"
#include "store/TableSchemas.h"
#include "store/TvdqMemTable.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <time.h>
#include <vector>

namespace {

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// Numbers and names have the same length in every list, so that a long list draws no longer
// texts than a short one: scrolling then costs the same at any length unless the grid does not.
int customerId(int number)
{
    return 1000000 + number;
}

QString customerName(int number)
{
    return QStringLiteral("Cliente numero %1").arg(number, 7, 10, QLatin1Char('0'));
}

void writeCustomers(const QString& dir, int count)
{
    QDir().mkpath(dir + "Tabelle");
    store::TvdqMemTable table("TabellaClienti", store::clientiFields());
    for (int i = 1; i <= count; ++i) {
        table.append();
        table.fieldByName("Id").setAsInteger(customerId(i));
        table.fieldByName("Denominazione").setAsString(customerName(i).toStdString());
        table.fieldByName("Indirizzo").setAsString("Via Roma " + std::to_string(i % 300));
        table.fieldByName("Comune").setAsString("Torino");
        table.fieldByName("Telefono").setAsString("011 " + std::to_string(1000000 + i));
        table.post();
    }
    store::TvdqBinaryStreamFormat format;
    table.SaveToFileViaFormat(fsPath(dir + "Tabelle/Clienti.dat"), format);
}

// Counts paint events of a widget.
class PaintSpy : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void waitPainted(PaintSpy& spy)
{
    while (!spy.painted)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The bare peer: the same two columns over rows already in memory.
class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(int rows) : rows_(rows) {}
    int rowCount(const QModelIndex& = {}) const override { return rows_; }
    int columnCount(const QModelIndex& = {}) const override { return 2; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return index.column() == 0 ? QVariant(QString::number(customerId(index.row() + 1)))
                                   : QVariant(customerName(index.row() + 1));
    }

private:
    int rows_;
};

qint64 monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMs(const std::function<void()>& f)
{
    QElapsedTimer timer;
    timer.start();
    f();
    return double(timer.nsecsElapsed()) / 1e6;
}

double programToPainted(const QString& dir)
{
    return timeMs([&] {
        Program program(dir);
        PaintSpy spy;
        program.forms().ListaClienti->GrigliaClienti->viewport()->installEventFilter(&spy);
        program.show();
        waitPainted(spy);
    });
}

double bareToPainted(int rows)
{
    return timeMs([&] {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new QTableView(&window);
        BareModel model(rows);
        view->setModel(&model);
        layout->addWidget(view);
        window.resize(333, 453);
        PaintSpy spy;
        view->viewport()->installEventFilter(&spy);
        window.show();
        waitPainted(spy);
        view->setModel(nullptr);
    });
}

// One scroll step: move to a random row and repaint the grid, in microseconds.
struct Scroller {
    explicit Scroller(QTableView* view) : grid(view), random(42) {}
    double step()
    {
        QScrollBar* bar = grid->verticalScrollBar();
        int target = bar->value();
        while (target == bar->value())   // every step really scrolls, also on a short list
            target = std::uniform_int_distribution<int>(0, bar->maximum())(random);
        return timeMs([&] {
            bar->setValue(target);
            grid->viewport()->repaint();
        }) * 1000.0;
    }
    QTableView* grid;
    std::mt19937 random;
};

} // namespace

// Child: builds the windows as the program does and prints the monotonic time of the first paint.
int child(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Dikelon");
    const QString mode = app.arguments().at(2);
    const QString arg = app.arguments().at(3);
    PaintSpy spy;
    if (mode == "program") {
        Program program(arg);
        program.forms().ListaClienti->GrigliaClienti->viewport()->installEventFilter(&spy);
        program.show();
        waitPainted(spy);
    } else if (mode == "window") {   // the main window alone, without the three dialogs
        TListaClienti window(arg);
        window.GrigliaClienti->viewport()->installEventFilter(&spy);
        window.show();
        waitPainted(spy);
    } else {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new QTableView(&window);
        BareModel model(arg.toInt());
        view->setModel(&model);
        layout->addWidget(view);
        window.resize(333, 453);
        view->viewport()->installEventFilter(&spy);
        window.show();
        waitPainted(spy);
        view->setModel(nullptr);
    }
    std::printf("%lld\n", monotonicNs());
    return 0;
}

double processToPainted(const QString& mode, const QString& arg)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 start = monotonicNs();
    process.start(QCoreApplication::applicationFilePath(), {"--child", mode, arg});
    process.waitForFinished(-1);
    const qint64 painted = QByteArray(process.readAllStandardOutput()).trimmed().toLongLong();
    return painted > start ? double(painted - start) / 1e6 : -1.0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 4 && QByteArray(argv[1]) == "--child")
        return child(argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName("Dikelon");
    const bool quick = app.arguments().contains("--quick");
    const int large = quick ? 100000 : 1000000;

    std::printf("%-10s %13s %13s %7s %15s   %16s %16s\n", "customers", "dikelon ms", "bare view ms", "ratio",
                "main window ms", "in-process: ours", "bare");
    for (int count : {0, 10000, large}) {
        QTemporaryDir temp;
        const QString dir = temp.path() + '/';
        if (count > 0)
            writeCustomers(dir, count);

        const int runs = count >= 1000000 ? 3 : 7;
        programToPainted(dir);   // warm-up: fonts, styles, plugins, file cache
        bareToPainted(count);
        processToPainted("program", dir);
        std::vector<double> ours, bare, windowOnly, oursIn, bareIn;
        for (int i = 0; i < runs; ++i) {
            ours.push_back(processToPainted("program", dir));
            windowOnly.push_back(processToPainted("window", dir));
            bare.push_back(processToPainted("bare", QString::number(count)));
            oursIn.push_back(programToPainted(dir));
            bareIn.push_back(bareToPainted(count));
        }
        const double o = median(ours), b = median(bare);
        std::printf("%-10d %13.1f %13.1f %7.2f %15.1f   %16.1f %16.1f\n", count, o, b, o / b, median(windowOnly),
                    median(oursIn), median(bareIn));
        std::fflush(stdout);
    }

    // The grids are open at once and scrolled in turns, so that a busy machine weighs on all alike.
    // The bare views show how much of the difference comes from drawing texts never drawn before.
    QTemporaryDir smallDir, largeDir;
    writeCustomers(smallDir.path() + '/', 100);
    writeCustomers(largeDir.path() + '/', large);
    Program small(smallDir.path() + '/');
    Program big(largeDir.path() + '/');
    small.show();
    big.show();
    BareModel smallModel(100), largeModel(large);
    QTableView smallBare, largeBare;
    smallBare.setModel(&smallModel);
    largeBare.setModel(&largeModel);
    for (QTableView* view : {&smallBare, &largeBare}) {
        view->resize(333, 300);
        view->show();
    }
    QCoreApplication::processEvents();
    std::vector<Scroller> scrollers{Scroller(small.forms().ListaClienti->GrigliaClienti),
                                    Scroller(big.forms().ListaClienti->GrigliaClienti), Scroller(&smallBare),
                                    Scroller(&largeBare)};
    std::vector<std::vector<double>> times(scrollers.size());
    for (int i = 0; i < 600; ++i)
        for (std::size_t k = 0; k < scrollers.size(); ++k)
            times[k].push_back(scrollers[k].step());
    std::printf("\n%-10s %18s %18s\n", "rows", "scroll step us", "bare view us");
    std::printf("%-10d %18.1f %18.1f\n", 100, median(times[0]), median(times[2]));
    std::printf("%-10d %18.1f %18.1f\n", large, median(times[1]), median(times[3]));
    smallBare.setModel(nullptr);
    largeBare.setModel(nullptr);

    // The search: its index is read ahead in slices once the window shows; here at once.
    TListaClienti& lista = *big.forms().ListaClienti;
    const double readAhead = timeMs([&] { lista.SearchIndex.buildSome(std::numeric_limits<int>::max()); });
    const auto key = [&](Qt::Key k, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(lista.EditCerca, &press);
        lista.GrigliaClienti->viewport()->repaint();
    };
    const QString farName = customerName(large - 1).mid(8);   // "numero 0999999": one customer, near the end
    std::vector<double> far, none, next;
    for (int i = 0; i < 9; ++i) {
        lista.TabellaClienti.first();
        lista.EditCerca->setText(farName.chopped(1));
        far.push_back(timeMs([&] { key(Qt::Key_9, farName.right(1)); }));
        if (lista.TabellaClienti.recNo() != large - 2)
            std::printf("search found row %d, not %d\n", lista.TabellaClienti.recNo(), large - 2);
        next.push_back(timeMs([&] { key(Qt::Key_Return, QStringLiteral("\r")); }));   // wraps round to itself
        none.push_back(timeMs([&] { key(Qt::Key_X, QStringLiteral("x")); }));
    }
    std::printf("\n%-10s %16s %16s %16s %16s\n", "rows", "index read ms", "far match ms", "no match ms", "next ms");
    std::printf("%-10d %16.1f %16.1f %16.1f %16.1f\n", large, readAhead, median(far), median(none), median(next));
    return 0;
}
