/*
 * Runs the customer list window: builds its controls, loads the tables and keeps grid, table
 * cursor, edit boxes and status line in step. The constructor builds the controls, then connects
 * them, then loads, because each stage uses what the one before has made. Grid and cursor follow
 * each other through two connections that stop once both are on the same row. Saving goes through
 * saveCustomerTable and saveImpresaTable, which can merge with a file changed meanwhile. Their
 * outcome is kept in flags that the title, the status line and closeEvent depend on.
 */
#include "forms/TListaClienti.h"

#include "forms/Forms.h"
#include "forms/TDatiDichiarazione.h"
#include "forms/TDatiTitolare.h"
#include "forms/TInserimentoData.h"

#include "ui/ErrorBox.h"
#include "ui/Guard.h"
#include "ui/SaveTableFile.h"
#include "ui/StandardIcon.h"
#include "ui/TextBox.h"

#include "report/Cp1252.h"
#include "report/DayNumber.h"
#include "report/DateFormat.h"
#include "report/Files.h"
#include "store/DateText.h"
#include "store/TableSchemas.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>

namespace {

// The window font: a close stand-in for an 8-point "MS Sans Serif".
QFont windowFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Qt tries the families in this order and takes the first one that is installed.
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans"), QStringLiteral("Sans Serif")});
    font.setPointSizeF(8);
    return font;
}

// A tool-button glyph: a coloured square with a black frame and a yellow capital letter. The
// letters are 5 x 7 pixel patterns, as crisp as the 16-colour bitmaps they stand for, and need no
// font to be loaded at start-up.
QIcon glyph(QSize size, QColor fill, char letter)
{
    static const char* const I[7] = {"11111", "00100", "00100", "00100", "00100", "00100", "11111"};
    static const char* const R[7] = {"11110", "10001", "10001", "11110", "10100", "10010", "10001"};
    static const char* const S[7] = {"01111", "10000", "10000", "01110", "00001", "00001", "11110"};
    static const char* const A[7] = {"01110", "10001", "10001", "11111", "10001", "10001", "10001"};
    // A letter without a pattern of its own is drawn as S.
    const char* const* pattern = letter == 'I' ? I : letter == 'R' ? R : letter == 'A' ? A : S;
    QImage image(size, QImage::Format_ARGB32);
    image.fill(fill);
    const QRgb black = qRgb(0, 0, 0), yellow = qRgb(255, 255, 0);
    for (int x = 0; x < size.width(); ++x) {
        image.setPixel(x, 0, black);
        image.setPixel(x, size.height() - 1, black);
    }
    for (int y = 0; y < size.height(); ++y) {
        image.setPixel(0, y, black);
        image.setPixel(size.width() - 1, y, black);
    }
    // Centres the 5 x 7 pattern, rounding down: a 12 x 11 glyph gets left 3 and top 2, a 13 x 13
    // one left 4 and top 3. A size under 7 x 9 would let the letter run into the frame.
    const int left = (size.width() - 5) / 2, top = (size.height() - 7) / 2;
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x)
            if (pattern[y][x] == '1')
                image.setPixel(left + x, top + y, yellow);
    return QIcon(QPixmap::fromImage(image));
}

// Text of a day number as the user reads it: the short date with the year in four digits, and
// the time when there is one (no time zone: the table holds local times). Without settings of
// the user's own (the C locale), and for days no calendar shows, the store's own text.
std::string dayNumberToText(double dayNumber)
{
    const QLocale locale;
    // The value is tested before the cast, because converting NaN or a number beyond the range of
    // qint64 is undefined. trunc cuts towards zero, so -1.25 belongs to day -1, not day -2.
    const QDate date = std::isfinite(dayNumber) && std::fabs(dayNumber) < 2.9e6
                           ? report::dayZero().addDays(qint64(std::trunc(dayNumber)))
                           : QDate();
    if (locale.language() == QLocale::C || !date.isValid() || date.year() < 1 || date.year() > 9999)
        return store::defaultDateTimeText(dayNumber);
    QString text = locale.toString(date, report::shortDateFormat(locale));
    // The fraction counts forward from midnight whatever the sign: 1.75 gives 64800000 ms, or
    // 18:00, and -1.25 gives 0.25 of a day, or 06:00. The remainder is there for a fraction that
    // rounds up to a full 86400000 ms, which is no valid time of day.
    const qint64 ms = std::llround(std::fabs(dayNumber - std::trunc(dayNumber)) * 86400000.0) % 86400000;
    if (ms != 0) {
        // The long format is taken for its seconds. Once the zone's letter is gone, trimmed()
        // drops the blank that stood beside it.
        QString timeFormat = locale.timeFormat(QLocale::LongFormat);
        timeFormat.remove(u't');
        text += u' ' + locale.toString(QTime::fromMSecsSinceStartOfDay(int(ms)), timeFormat.trimmed());
    }
    return report::toCp1252(text);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The window

TListaClienti::TListaClienti(const Folders& folders, QWidget* parent)
    : QWidget(parent),
      TabellaImpresa("TabellaImpresa", store::impresaFields()),
      TabellaClienti("TabellaClienti", store::clientiFields()),
      TabellaDichiarazioni("TabellaDichiarazioni", store::dichiarazioniFields()),
      SourceClienti(TabellaClienti),
      SearchIndex(TabellaClienti),
      folders_(folders)
{
    // Set before FormCreate loads anything, so the first texts shown already have the user's date
    // format.
    TabellaImpresa.setDateTimeToText(dayNumberToText);
    TabellaClienti.setDateTimeToText(dayNumberToText);
    TabellaDichiarazioni.setDateTimeToText(dayNumberToText);
    buildControls();
    connectHandlers();
    FormCreate();
    // Hooked up after the loads: from here on, a change recorded for the customers refreshes the
    // title and the status line.
    clienti_.changes().setOnChange([this] { updateUnsavedMark(); });
}

// The model and the tables are members, and members are destroyed before the QWidget base deletes
// its child widgets. Without this the grid would for a while outlive the model it points to.
TListaClienti::~TListaClienti()
{
    // The view must let go of the model before the tables go.
    GrigliaClienti->setModel(nullptr);
}

// Creates the child widgets and stores them in the window's members. The tables of buttons and
// boxes below hold pointers to those members, so one loop can both create a control and put it in
// its place. A new control needs a line in its table and a link in the tab order if the keyboard
// is to reach it.
void TListaClienti::buildControls()
{
    setObjectName(QStringLiteral("ListaClienti"));
    setWindowTitle(QStringLiteral("ListaClienti"));
    setAccessibleName(QStringLiteral("ListaClienti"));
    setFont(windowFont());
    // Makes this a window of its own even when a parent is given.
    setWindowFlags(Qt::Window);
    move(350, 119);
    // The window is still hidden, so Qt holds the resize event back until just before the first
    // show. By then the controls that resizeEvent uses exist.
    resize(420, 453);   // room in the tool bar for "Archivio" beside the three commands

    auto name = [](QWidget* w, const QString& objectName, const QString& accessible) {
        w->setObjectName(objectName);
        w->setAccessibleName(accessible);
    };

    // Tool bar.
    BarraPulsanti = new QFrame(this);
    name(BarraPulsanti, QStringLiteral("BarraPulsanti"), QStringLiteral("Barra pulsanti"));
    BarraPulsanti->setFrameStyle(QFrame::Panel | QFrame::Raised);
    BarraPulsanti->setLineWidth(1);
    BarraPulsanti->setFixedHeight(25);
    struct Tool {
        QToolButton** button;
        const char* objectName;
        const char* caption;
        int left;
        QSize glyphSize;
        QColor colour;
        char letter;
        Qt::Key key;   // with Alt: the bar is never in the keyboard's path, so each has its key
    };
    const Tool tools[] = {
        {&BtnImpresa, "BtnImpresa", "Impresa", 4, {12, 11}, QColor(255, 0, 0), 'I', Qt::Key_I},
        {&BtnRapporto, "BtnRapporto", "Rapporto", 102, {12, 11}, QColor(0, 0, 255), 'R', Qt::Key_R},
        {&BtnStampa, "BtnStampa", "Stampa", 201, {13, 13}, QColor(0, 128, 0), 'S', Qt::Key_S},
        {&BtnArchivio, "BtnArchivio", "Archivio", 300, {13, 13}, QColor(128, 0, 128), 'A', Qt::Key_A},
    };
    for (const Tool& t : tools) {
        auto* b = new QToolButton(BarraPulsanti);
        name(b, QString::fromLatin1(t.objectName), QString::fromLatin1(t.caption));
        b->setText(QString::fromLatin1(t.caption));
        b->setIcon(glyph(t.glyphSize, t.colour, t.letter));
        b->setIconSize(t.glyphSize);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        // A click on the bar leaves the focus where it was, for instance in the box being typed
        // in.
        b->setFocusPolicy(Qt::NoFocus);
        b->setGeometry(t.left, 3, 90, 19);
        // This has to follow setText, which replaces a button's shortcut with the one in its text,
        // or with none. The tool tip reads the shortcut back, so it comes later still.
        b->setShortcut(QKeySequence(Qt::ALT | t.key));
        b->setToolTip(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(t.caption),
                                                    b->shortcut().toString(QKeySequence::NativeText)));
        *t.button = b;
    }
    // "Informazioni": a small button at the bar's right end (placed by resizeEvent), and F1.
    BtnInformazioni = new QToolButton(BarraPulsanti);
    name(BtnInformazioni, QStringLiteral("BtnInformazioni"), QStringLiteral("Informazioni"));
    BtnInformazioni->setIcon(ui::standardIcon(BtnInformazioni->style(), QStyle::SP_MessageBoxInformation));
    BtnInformazioni->setIconSize(QSize(15, 15));
    BtnInformazioni->setToolTip(QStringLiteral("Informazioni (F1)"));
    BtnInformazioni->setAutoRaise(true);
    BtnInformazioni->setFocusPolicy(Qt::NoFocus);
    BtnInformazioni->resize(21, 19);

    // Search row.
    PanelCerca = new QWidget(this);
    name(PanelCerca, QStringLiteral("PanelCerca"), QStringLiteral("Cerca"));
    LabelCerca = new QLabel(QStringLiteral("Cerca"), PanelCerca);
    name(LabelCerca, QStringLiteral("LabelCerca"), QStringLiteral("Cerca"));
    EditCerca = new QLineEdit(PanelCerca);
    name(EditCerca, QStringLiteral("EditCerca"), QStringLiteral("Cerca"));
    EditCerca->setPlaceholderText(QStringLiteral("nome, indirizzo, comune o telefono"));
    EditCerca->setToolTip(QStringLiteral("Cerca (Ctrl+F); Invio o F3: il successivo"));
    ui::guardTextBox(EditCerca);
    LabelCerca->setBuddy(EditCerca);
    auto* searchRow = new QHBoxLayout(PanelCerca);
    searchRow->setContentsMargins(6, 3, 6, 3);
    searchRow->setSpacing(6);
    searchRow->addWidget(LabelCerca);
    searchRow->addWidget(EditCerca, 1);

    // Grid.
    GrigliaClienti = new TGrigliaClienti(this);
    name(GrigliaClienti, QStringLiteral("GrigliaClienti"), QStringLiteral("Elenco clienti"));
    GrigliaClienti->setModel(&SourceClienti);
    QHeaderView* titles = GrigliaClienti->horizontalHeader();
    // The user may drag the columns into another order. The sizes set below are not affected, as
    // resizeSection takes the model's column number and not the place on the screen.
    titles->setSectionsMovable(true);
    titles->setSectionResizeMode(QHeaderView::Interactive);
    titles->setStretchLastSection(false);
    titles->setHighlightSections(false);
    titles->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The Id column holds the widest number a customer can have, from the widths of the digits:
    // measuring rows would cost a read of every row, and miss the numbers still to come.
    const QFontMetrics digits(GrigliaClienti->font());
    int widestDigit = 0;
    for (char16_t d = u'0'; d <= u'9'; ++d)
        widestDigit = qMax(widestDigit, digits.horizontalAdvance(QChar(d)));
    // The margin that Qt's item views leave on each side of a cell's text.
    const int cellMargin =
        GrigliaClienti->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, GrigliaClienti) + 1;
    // Room for a minus sign and ten digits, as in -2147483648. With a sign of 4 pixels, digits of
    // 7 and a margin of 3, this is 4 + 70 + 6 + 2 = 82, which leaves 280 - 82 = 198 for the name.
    // The name never gets less than 120, even if the two columns then pass 280 together.
    const int idWidth = digits.horizontalAdvance(u'-') + 10 * widestDigit + 2 * cellMargin + 2;
    titles->resizeSection(TSourceClienti::ColumnId, idWidth);
    // The name keeps what the Id column does not need of the columns' designed 280 pixels.
    titles->resizeSection(TSourceClienti::ColumnDenominazione, qMax(120, 280 - idWidth));
    // Taken from the font rather than fixed, so that a substitute font with taller letters is not
    // cut off. The title row gets one pixel more.
    const int rowHeight = QFontMetrics(font()).height() + 5;
    titles->setFixedHeight(rowHeight + 1);
    QHeaderView* indicator = GrigliaClienti->verticalHeader();
    indicator->setSectionResizeMode(QHeaderView::Fixed);
    indicator->setDefaultSectionSize(rowHeight);
    indicator->setMinimumSectionSize(rowHeight);
    indicator->setDefaultAlignment(Qt::AlignCenter);
    indicator->setHighlightSections(false);
    indicator->setFixedWidth(14);

    // "Cliente" group.
    GroupBox1 = new QGroupBox(QStringLiteral("Cliente"), this);
    name(GroupBox1, QStringLiteral("GroupBox1"), QStringLiteral("Cliente"));
    GroupBox1->setFixedHeight(165);
    // editName does double duty: it is the object's name and, from its fifth character on, the
    // table's field, so "EditComune" gives "Comune". A box added here must be named "Edit" plus an
    // existing field.
    struct Row {
        QLabel** label;
        const char* labelName;
        QLineEdit** edit;
        const char* editName;
        const char* caption;
        int editTop;
    };
    const Row rows[] = {
        {&Label1, "Label1", &EditDenominazione, "EditDenominazione", "Denominazione", 31},
        {&Label2, "Label2", &EditIndirizzo, "EditIndirizzo", "Indirizzo", 61},
        {&Label3, "Label3", &EditComune, "EditComune", "Comune", 92},
        {&Label4, "Label4", &EditTelefono, "EditTelefono", "Telefono", 122},
    };
    for (const Row& r : rows) {
        auto* label = new QLabel(QString::fromLatin1(r.caption), GroupBox1);
        name(label, QString::fromLatin1(r.labelName), QString::fromLatin1(r.caption));
        label->adjustSize();
        // Centred on its edit box: the font's line height differs from the designed 13 pixels.
        label->move(12, r.editTop + (21 - label->height()) / 2);
        auto* edit = new QLineEdit(GroupBox1);
        name(edit, QString::fromLatin1(r.editName), QString::fromLatin1(r.caption));
        ui::guardTextBox(edit);
        ui::setFieldSize(edit, TabellaClienti, r.editName + 4);   // the field is the box's name less "Edit"
        edit->setGeometry(104, r.editTop, 210, 21);
        label->setBuddy(edit);
        *r.label = label;
        *r.edit = edit;
    }

    // Buttons.
    Panel1 = new QWidget(this);
    name(Panel1, QStringLiteral("Panel1"), QStringLiteral("Comandi"));
    Panel1->setFixedHeight(41);
    struct Push {
        QPushButton** button;
        const char* objectName;
        const char* caption;
        int left;
        QStyle::StandardPixmap image;
    };
    const Push pushes[] = {
        {&BtnElimina, "BtnElimina", "Elimina", 32, QStyle::SP_DialogCancelButton},
        {&BtnModifica, "BtnModifica", "Modifica", 132, QStyle::SP_BrowserReload},
        {&BtnAggiungi, "BtnAggiungi", "Aggiungi", 232, QStyle::SP_DialogOkButton},
    };
    for (const Push& p : pushes) {
        auto* b = new QPushButton(QString::fromLatin1(p.caption), Panel1);
        name(b, QString::fromLatin1(p.objectName), QString::fromLatin1(p.caption));
        b->setIcon(ui::standardIcon(b->style(), p.image));
        b->setAutoDefault(true);   // Enter clicks the button that has the focus
        b->setGeometry(p.left, 6, 95, 30);
        *p.button = b;
    }
    BtnAggiungi->setDefault(true);

    // The status line has its room kept below the buttons whether it shows or not: appearing, it
    // must not move the boxes under the user's click.
    StatoRoom = new QWidget(this);
    StatoRoom->setObjectName(QStringLiteral("StatoRoom"));
    LabelStato = new QLabel(StatoRoom);
    name(LabelStato, QStringLiteral("LabelStato"), QStringLiteral("Stato"));
    LabelStato->setWordWrap(true);
    LabelStato->setContentsMargins(6, 3, 6, 3);
    LabelStato->setAutoFillBackground(true);
    QPalette statusColours = LabelStato->palette();
    statusColours.setColor(QPalette::Window, QColor(255, 242, 204));
    statusColours.setColor(QPalette::WindowText, QColor(128, 0, 0));
    LabelStato->setPalette(statusColours);
    LabelStato->hide();
    auto* statusLine = new QVBoxLayout(StatoRoom);
    statusLine->setContentsMargins(0, 0, 0, 0);
    statusLine->addWidget(LabelStato);
    // A first value for the width set above; resizeEvent works it out again whenever the width
    // changes.
    StatoRoom->setFixedHeight(statusHeight(width()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(BarraPulsanti);
    layout->addWidget(PanelCerca);
    // The grid alone has a stretch factor, so it takes the height the window gains, while the rows
    // above and below keep theirs.
    layout->addWidget(GrigliaClienti, 1);
    // A small inset, so that the group's frame and caption do not touch the window's edges.
    auto* groupInset = new QVBoxLayout;
    groupInset->setContentsMargins(4, 2, 4, 0);
    groupInset->addWidget(GroupBox1);
    layout->addLayout(groupInset);
    layout->addWidget(Panel1);
    layout->addWidget(StatoRoom);

    // Each call puts its second widget right after its first, so the calls must run as one chain.
    // The buttons come in the opposite order to the screen: Aggiungi, at the right, is reached
    // first after the boxes.
    setTabOrder(EditDenominazione, EditIndirizzo);
    setTabOrder(EditIndirizzo, EditComune);
    setTabOrder(EditComune, EditTelefono);
    setTabOrder(EditTelefono, BtnAggiungi);
    setTabOrder(BtnAggiungi, BtnModifica);
    setTabOrder(BtnModifica, BtnElimina);
    setTabOrder(BtnElimina, GrigliaClienti);
    setTabOrder(GrigliaClienti, EditCerca);
    EditDenominazione->setFocus();
}

// Connects the controls to the window's methods. The slots that run a command or a search go
// through ui::guarded, because Qt does not support an exception leaving a slot. This runs once,
// after buildControls, since it needs the widgets and the grid's selection model, which exists
// only from setModel on.
void TListaClienti::connectHandlers()
{
    connect(BtnAggiungi, &QPushButton::clicked, this, ui::guarded([this] { BtnAggiungiClick(); }));
    connect(BtnModifica, &QPushButton::clicked, this, ui::guarded([this] { BtnModificaClick(); }));
    connect(BtnElimina, &QPushButton::clicked, this, ui::guarded([this] { BtnEliminaClick(); }));
    // The window is no QDialog, so Enter in a box does not press the default button by itself.
    // Going through click() instead of calling the handler means that Enter does nothing while
    // setReadOnly has the button disabled; the grid's Enter below works the same way.
    for (QLineEdit* edit : {EditDenominazione, EditIndirizzo, EditComune, EditTelefono})
        connect(edit, &QLineEdit::returnPressed, BtnAggiungi, &QPushButton::click);
    connect(GrigliaClienti, &TGrigliaClienti::enterPressed, BtnAggiungi, &QPushButton::click);
    connect(GrigliaClienti, &TGrigliaClienti::deleteRequested, this, ui::guarded([this] { GrigliaClientiDelete(); }));
    // textEdited comes only from the user's own typing, unlike textChanged, so a text set by the
    // program starts no search.
    connect(EditCerca, &QLineEdit::textEdited, this, ui::guarded([this] { EditCercaChange(); }));
    connect(EditCerca, &QLineEdit::returnPressed, this, ui::guarded([this] { FindNextClick(); }));
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        EditCerca->setFocus(Qt::ShortcutFocusReason);
        EditCerca->selectAll();
    });
    connect(BtnInformazioni, &QToolButton::clicked, this, ui::guarded([this] { BtnInformazioniClick(); }));
    connect(BtnArchivio, &QToolButton::clicked, this, ui::guarded([this] { BtnArchivioClick(); }));
    auto* about = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(about, &QShortcut::activated, this, ui::guarded([this] { BtnInformazioniClick(); }));
    auto* findNext = new QShortcut(QKeySequence(Qt::Key_F3), this);
    connect(findNext, &QShortcut::activated, this, ui::guarded([this] { FindNextClick(); }));
    // clicked also arrives for a click on the row that is already current, when currentRowChanged
    // stays silent.
    connect(GrigliaClienti, &QAbstractItemView::clicked, this,
            ui::guarded([this](const QModelIndex& index) {
                if (index.isValid())
                    GrigliaClientiCellClick();
            }));

    // The grid's current row moves the table's cursor...
    connect(GrigliaClienti->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            ui::guarded([this](const QModelIndex& current, const QModelIndex&) {
                // While the source is changing its rows, Qt may shift the current row by itself.
                // Such a shift is not the user's choice and must not drag the table's cursor
                // along; follow puts the grid right afterwards.
                if (SourceClienti.changing() || !current.isValid())
                    return;
                // This test keeps the two connections from chasing each other. When the user goes
                // from row 2 to row 5, goTo(5) moves the cursor, follow then finds the grid on row
                // 5 already, and nothing more happens. When follow moves the grid, the cursor is
                // already on that row and goTo is not called.
                if (current.row() != TabellaClienti.recNo())
                    TabellaClienti.goTo(current.row());
            }));
    // ...and every move of the cursor, and every change of the rows, moves the grid's row.
    auto follow = [this] {
        const int row = TabellaClienti.recNo();
        QItemSelectionModel* selection = GrigliaClienti->selectionModel();
        // No row under the cursor, as in an empty table, or one the model does not have: the grid
        // then shows no selection at all.
        if (row < 0 || row >= SourceClienti.rowCount()) {
            selection->clear();
            return;
        }
        // Current and selected are separate states in Qt: a row can be current without being
        // highlighted. Both must hold before there is nothing left to do.
        if (selection->currentIndex().row() == row && selection->isRowSelected(row, {}))
            return;
        // Keeps the column the user was in, so that moving to another row does not scroll the grid
        // sideways.
        const int column = selection->currentIndex().isValid() ? selection->currentIndex().column() : 0;
        const QModelIndex target = SourceClienti.index(row, column);
        selection->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        GrigliaClienti->scrollTo(target);
    };
    // buildControls tied the grid and its selection model to the source earlier, and Qt calls
    // slots in the order they were connected. After a reset they have therefore dropped their old
    // row by the time follow sets the new one.
    connect(&SourceClienti, &TSourceClienti::currentRowMoved, this, follow);
    connect(&SourceClienti, &QAbstractItemModel::rowsInserted, this, follow);
    connect(&SourceClienti, &QAbstractItemModel::rowsRemoved, this, follow);
    connect(&SourceClienti, &QAbstractItemModel::modelReset, this, follow);
}

void TListaClienti::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A narrower window wraps the status text into more lines, so its room depends on the width.
    StatoRoom->setFixedHeight(statusHeight(width()));
    // At the right end, but never over "Archivio" when the window is narrower than the bar.
    const int right = BarraPulsanti->width() - BtnInformazioni->width() - 4;
    // With a bar 420 wide the button stands at 420 - 21 - 4 = 395. With one 400 wide that would be
    // 375, over "Archivio", which ends at 389, so it stays at 393.
    BtnInformazioni->move(qMax(right, BtnArchivio->geometry().right() + 4), 3);
}

void TListaClienti::showEvent(QShowEvent* event)
{
    // Show events come again, for instance when a minimised window is restored. exchange sets the
    // flag as it tests it, so only the first one starts the timer.
    QWidget::showEvent(event);
    // The search reads the list ahead while the user looks at it, once the window is painted.
    if (!std::exchange(readingAhead_, true))
        QTimer::singleShot(200, this, [this] { ui::runGuarded([this] { readSearchIndexAhead(); }); });
}

void TListaClienti::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // The zero timer hands the check to the event loop, so it starts after this paint event has
    // returned and not in the middle of painting. The flag lets only the first paint post it.
    if (!std::exchange(archiveCheckPosted_, true))
        QTimer::singleShot(0, this, [this] { finishArchiveCheck(); });
}

void TListaClienti::FormCreate()
{
    // Each file is loaded on its own: a firm file that cannot be read must not keep the
    // customers from showing.
    ui::runGuarded([this] { loadImpresa(); });
    // The boxes are filled only when the load went through; after an error they stay empty.
    if (ui::runGuarded([this] { loadClienti(); }))
        ui::runGuarded([this] { fillEditBoxes(); });
    // The register after the customers: a damaged one must not keep them from showing, and the
    // archive fills in whatever the register lacks.
    ui::runGuarded([this] { loadDichiarazioni(); });
    // The archive's folders are read while the window is built and painted; the check itself
    // comes after the first paint.
    try {
        // launch::async asks for a real thread, where the default policy could put the work off
        // until the result is fetched. std::async copies the path for the thread, so the reading
        // does not depend on the window's own member.
        archiveListing_ = std::async(std::launch::async, archive::listArchive, folders_.data);
    } catch (const std::system_error&) {
        // No thread to spare: the check reads the folders itself.
    }
}

// A firm file that is not there is no error: the table simply stays empty.
void TListaClienti::loadImpresa()
{
    if (QFileInfo(impresaPath()).isFile())
        loadImpresaFile();
}

// Replaces the firm's table with the file's content. Returns false, with the rows untouched, when
// there is no file, and true after a full read; it throws when the file cannot be read. Once the
// file is found, changes held only in memory are given up and the unsaved flag is cleared, so a
// caller that still needs them must keep a copy first.
bool TListaClienti::loadImpresaFile()
{
    const QString path = impresaPath();
    // Taken before the read: a file replaced during the read then counts as changed.
    impresaFile_.identity = store::identityOf(report::localPath(path));
    if (!QFileInfo::exists(path))
        return false;
    TabellaImpresa.EmptyTable();
    impresaUnsaved_ = false;
    updateUnsavedMark();
    // Cleared only when the load succeeds: until then the file's content exists nowhere else.
    impresaFile_.unreadable = true;
    try {
        folder::loadProgramTable(TabellaImpresa, store::impresaFields(), report::localPath(path), SaveFormat);
    } catch (const store::UnreadBytesError& e) {
        // Thrown on as the same type and with its bytes, so that a caller can still tell this case
        // from a plain store::Error. Only the message changes, to one that has the path and the
        // number of rows read.
        throw store::UnreadBytesError(
            ui::unreadableFileMessage(e, path, ui::ProgramTable::Titolare, TabellaImpresa.recordCount()).toStdString(), e.bytes);
    } catch (const store::Error& e) {
        throw store::Error(
            ui::unreadableFileMessage(e, path, ui::ProgramTable::Titolare, TabellaImpresa.recordCount()).toStdString());
    }
    // Reached only when nothing was thrown; after either error above the mark stays set.
    impresaFile_.unreadable = false;
    return true;
}

void TListaClienti::loadClienti()
{
    // Only the message is replaced. The rows are counted after the failure, so the count covers
    // those that were read before it.
    try {
        clienti_.load(SaveFormat);
    } catch (const store::Error& e) {
        throw store::Error(ui::unreadableFileMessage(e, clientiPath(), ui::ProgramTable::Clienti,
                                                     TabellaClienti.recordCount())
                               .toStdString());
    }
}

// Shows the cursor's row in all four boxes, over anything typed there. The row is noted in
// boxesRow_ because the cursor can move on while the boxes still show the earlier customer.
void TListaClienti::fillEditBoxes()
{
    ui::showField(EditDenominazione, TabellaClienti, "Denominazione");
    ui::showField(EditIndirizzo, TabellaClienti, "Indirizzo");
    ui::showField(EditComune, TabellaClienti, "Comune");
    ui::showField(EditTelefono, TabellaClienti, "Telefono");
    boxesRow_.row = TabellaClienti.recNo();
}

// Shows the given row in the boxes the user has not touched and leaves typed text alone, which
// fillEditBoxes does not. It reads by row number and not through the cursor. A row of -1 means no
// customer and empties the untouched boxes.
void TListaClienti::refillUntypedBoxes(int row)
{
    const struct {
        QLineEdit* edit;
        const char* field;
    } boxes[] = {{EditDenominazione, "Denominazione"}, {EditIndirizzo, "Indirizzo"}, {EditComune, "Comune"},
                 {EditTelefono, "Telefono"}};
    for (const auto& box : boxes) {
        if (ui::changedByUser(box.edit))
            continue;
        // Negative when the table has no such field; the box is then shown empty.
        const int field = TabellaClienti.findField(box.field);
        ui::setFieldSize(box.edit, TabellaClienti, box.field);
        if (auto* v = ui::textBoxValidator(box.edit))
            v->showStored(row >= 0 && field >= 0 ? TabellaClienti.asStringAt(row, field) : std::string());
    }
    boxesRow_.row = row;
}

// Keeps the number on the same customer when a row comes in. If the boxes show row 4, an insertion
// at 4 or above it makes that 5, while one at 5 changes nothing. With -1, no customer, the number
// stays -1.
void TListaClienti::BoxesRow::rowInserted(int r)
{
    if (row >= 0 && r <= row)
        ++row;
}

// The counterpart for a removal. If the boxes show row 4, removing row 2 makes it 3, removing row
// 6 leaves it, and removing row 4 itself gives -1, as their customer is gone.
void TListaClienti::BoxesRow::rowRemoved(int r)
{
    if (r == row)
        row = -1;
    else if (r < row)
        --row;
}

// Only sets the fields of the table's current row. Opening the row for editing before and posting
// it after are the caller's part.
void TListaClienti::setCustomerFields()
{
    ui::storeField(TabellaClienti, "Denominazione", EditDenominazione);
    ui::storeField(TabellaClienti, "Indirizzo", EditIndirizzo);
    ui::storeField(TabellaClienti, "Comune", EditComune);
    ui::storeField(TabellaClienti, "Telefono", EditTelefono);
}

bool TListaClienti::editBoxesChangedByUser() const
{
    for (const QLineEdit* edit : {EditDenominazione, EditIndirizzo, EditComune, EditTelefono})
        if (ui::changedByUser(edit))
            return true;
    return false;
}

namespace {

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void throwReadOnly()
{
    throw store::Error("Questa copia del programma è aperta in sola lettura: le modifiche non vengono salvate");
}

} // namespace

// Saves the whole customer table. clienti_.save gets two callbacks, one that writes the file and
// one that settles a merge with another copy's changes. An error sets the failure flags and is
// thrown on, so no caller carries on as if the data were on disk.
void TListaClienti::saveCustomerTable()
{
    if (readOnly_)
        throwReadOnly();
    // The name is appended as it is, so folders_.data has to end with a separator.
    const QString dataDir = folders_.data + QStringLiteral("Tabelle");
    if (!QFileInfo(dataDir).isDir())
        QDir().mkdir(dataDir);   // a failure shows as the write's own error below
    // Taken before the save, because a merge can rearrange the rows, and the list it returns is
    // looked up by the old row number.
    const int shown = boxesRow_.row;
    // Filled only when the rows were read again. Entry i then tells where the former row i now
    // stands: if the boxes showed row 4 and entry 4 is 6, they are refilled from row 6. A number
    // outside the list counts as no customer.
    std::optional<std::vector<int>> moved;
    try {
        moved = clienti_.save(
            SaveFormat,
            [this](ui::TableFileState& state) {
                ui::saveTableFile(TabellaClienti, clientiPath(), SaveFormat, state, ui::ProgramTable::Clienti);
            },
            [this](folder::CustomerMerge& merge) { resolveCustomerMerge(merge); });
    } catch (...) {
        // Two flags: the first belongs to the customers alone, the second chooses the wording of
        // the status line and of the save button in closeEvent.
        clientiSaveFailed_ = lastSaveFailed_ = true;
        updateUnsavedMark();
        throw;
    }
    // Read again: the boxes show their customer as the merge left it, so that the next
    // "Modifica" does not write back what the other copy changed.
    if (moved)
        refillUntypedBoxes(shown >= 0 && shown < int(moved->size()) ? (*moved)[std::size_t(shown)] : -1);
    clientiSaveFailed_ = false;
    // This save worked, but the failure notice must stay if the firm's data failed earlier and are
    // still unsaved. With nothing of the firm's pending it goes out.
    lastSaveFailed_ = impresaUnsaved_ && lastSaveFailed_;
    updateUnsavedMark();
}

void TListaClienti::saveImpresaTable()
{
    if (readOnly_)
        throwReadOnly();
    // Set before the attempt, so that a failed save leaves the firm's data marked as unsaved. It
    // is cleared only after the write has succeeded.
    impresaUnsaved_ = true;
    // A failure to create the folder shows up as the save's own error.
    QDir(folders_.data).mkpath(QStringLiteral("Tabelle"));
    try {
        // The first callback writes the file, the second takes in what another program has put
        // there so that the write can be tried again. The text is the error for a file that keeps
        // changing.
        folder::saveReadingAgain(
            [this] {
                ui::saveTableFile(TabellaImpresa, impresaPath(), SaveFormat, impresaFile_, ui::ProgramTable::Titolare);
            },
            [this] { return mergeImpresaFile(); },
            QStringLiteral("Il file dei dati dell'impresa %1 continua a essere cambiato da un altro programma: i dati "
                           "dell'impresa non sono stati salvati")
                .arg(shownPath(impresaPath()))
                .toStdString());
    } catch (...) {
        lastSaveFailed_ = true;
        updateUnsavedMark();
        throw;
    }
    impresaUnsaved_ = false;
    // The mirror of saveCustomerTable: the notice stays only if an earlier failure of the
    // customers is still open.
    lastSaveFailed_ = clientiSaveFailed_ && lastSaveFailed_;
    updateUnsavedMark();
}

// The customers go first. If their save throws, the firm's data are not tried and stay marked as
// unsaved, so a later call takes up both.
void TListaClienti::saveUnsaved()
{
    if (clientiUnsaved())
        saveCustomerTable();
    if (impresaUnsaved())
        saveImpresaTable();
}

// Switches the writing controls off or on again, here and in the dialogs. The two save methods
// also check readOnly_ themselves, so a path that passes no button is refused as well.
void TListaClienti::setReadOnly(bool readOnly)
{
    readOnly_ = readOnly;
    for (QPushButton* b : {BtnAggiungi, BtnModifica, BtnElimina})
        b->setEnabled(!readOnly);
    // The dialogs may not exist yet, so the set and each dialog in it are tested first. Titles are
    // built anew from the plain name, so repeated calls do not pile up the mark.
    if (forms_) {
        const QString mark = readOnly ? QStringLiteral(" (sola lettura)") : QString();
        if (auto* d = forms_->DatiTitolare) {
            d->Conferma->setEnabled(!readOnly);
            d->setWindowTitle(QStringLiteral("DatiTitolare") + mark);
        }
        if (auto* d = forms_->DatiDichiarazione) {
            d->BtnConferma->setEnabled(!readOnly);
            d->setWindowTitle(QStringLiteral("DatiDichiarazione") + mark);
        }
        if (auto* d = forms_->InserimentoData) {
            d->BtnConferma->setEnabled(!readOnly);
            d->setWindowTitle(QStringLiteral("InserimentoData") + mark);
        }
    }
    updateUnsavedMark();
}

namespace {

// What the status line says: read-only, unsaved after a failed save, unsaved.
const QString& statusText(int which)
{
    // updateUnsavedMark picks these by position and statusHeight loops over all three: a text
    // added or moved here means changing both. They are static, so the reference returned stays
    // valid.
    static const QString texts[] = {
        QStringLiteral("Sola lettura: un'altra copia del programma usa questi dati; nessuna modifica viene salvata."),
        QStringLiteral("Modifiche non salvate: l'ultimo salvataggio non è riuscito. Sono solo in memoria."),
        QStringLiteral("Modifiche non ancora salvate nel file."),
    };
    return texts[which];
}

} // namespace

int TListaClienti::statusHeight(int windowWidth) const
{
    // The room of the longest of its texts at this width.
    const QMargins margins = LabelStato->contentsMargins();
    // At least one pixel, even if the margins take up the whole width.
    const int textWidth = std::max(1, windowWidth - margins.left() - margins.right());
    const QFontMetrics metrics(LabelStato->font());
    int height = 0;
    // All the texts are measured, not just the one showing, so the room stays the same when the
    // status changes. The rectangle's height of 0 is no limit: boundingRect answers with what the
    // wrapped text needs.
    for (int which = 0; which < 3; ++which)
        height = std::max(height, metrics.boundingRect(QRect(0, 0, textWidth, 0), Qt::TextWordWrap, statusText(which))
                                      .height());
    return height + margins.top() + margins.bottom();
}

// Rebuilds title and status line from the flags, so it must be called after each change to one of
// them. The title can carry both marks, as in "ListaClienti (sola lettura) *". The status line has
// room for one message: read-only comes before a failed save, and that before plain unsaved
// changes.
void TListaClienti::updateUnsavedMark()
{
    const bool unsaved = hasUnsavedChanges();
    QString title = QStringLiteral("ListaClienti");
    if (readOnly_)
        title += QStringLiteral(" (sola lettura)");
    if (unsaved)
        title += QStringLiteral(" *");
    setWindowTitle(title);

    QString status;
    if (readOnly_)
        status = statusText(0);
    else if (unsaved && lastSaveFailed_)
        status = statusText(1);
    else if (unsaved)
        status = statusText(2);
    LabelStato->setText(status);
    // Only the label is hidden; StatoRoom around it keeps its height.
    LabelStato->setVisible(!status.isEmpty());
}

void TListaClienti::closeEvent(QCloseEvent* event)
{
    // A read-only copy closes without asking, because it could not save anyway.
    if (readOnly_ || !hasUnsavedChanges()) {
        QWidget::closeEvent(event);
        return;
    }
    // Names only the files that have something unsaved, one sentence to a line.
    QStringList what;
    if (clientiUnsaved())
        what << QStringLiteral("Le modifiche all'elenco dei clienti non sono salvate nel file %1.")
                    .arg(shownPath(clientiPath()));
    if (impresaUnsaved())
        what << QStringLiteral("Le modifiche ai dati dell'impresa non sono salvate nel file %1.")
                    .arg(shownPath(impresaPath()));
    ui::MessageBoxRequest request;
    request.icon = QMessageBox::Warning;
    request.caption = ui::applicationTitle();
    request.text = what.join(u'\n') + QStringLiteral("\nChiudendo senza salvarle andranno perse.");
    request.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
    request.defaultButton = QMessageBox::Save;
    request.captions = {{QMessageBox::Save, lastSaveFailed_ ? QStringLiteral("Salva di nuovo") : QStringLiteral("Salva")},
                        {QMessageBox::Discard, QStringLiteral("Scarta")},
                        {QMessageBox::Cancel, QStringLiteral("Annulla")}};
    request.objectName = QStringLiteral("UnsavedChangesBox");
    // The window closes only on an accepted event: after a save that worked or when the changes
    // are discarded. Any other answer, such as "Annulla", falls to the default branch and keeps it
    // open with the changes still in memory.
    switch (ui::messageBox(request)) {
    case QMessageBox::Save:
        // A save that fails again shows its error and keeps the window open.
        if (ui::runGuarded([this] { saveUnsaved(); }))
            event->accept();
        else
            event->ignore();
        return;
    case QMessageBox::Discard:
        event->accept();
        return;
    default:
        event->ignore();
        return;
    }
}
