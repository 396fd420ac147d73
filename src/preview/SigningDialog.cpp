/*
 * Turns what the user types into an opened signing key with its signature details, and remembers
 * the choices for the next run. The constructor fills the fields from the settings, and
 * showSource() shows the part for a token or for a file. For a token, refreshCertificates() loads
 * the module, fills the list and keeps in tokensPath_ the path it used. sign() opens the key, puts
 * it in choice_, and only then writes the settings and accepts; the caller runs exec() and then
 * takeChoice(). The free functions share these settings, so signingKeySetUp() depends on what
 * sign() has stored.
 */
#include "preview/SigningDialog.h"

#include "preview/PreviewWindow.h"
#include "sign/Timestamp.h"
#include "ui/Guard.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace preview {

using sign::SigningError;

namespace {

// What is remembered between runs: choices, never a secret.
constexpr const char* sourceKey = "Firma/Origine";
constexpr const char* moduleKey = "Firma/ModuloPkcs11";
constexpr const char* certificateKey = "Firma/Certificato";
constexpr const char* fileKey = "Firma/FileCertificato";
constexpr const char* timestampKey = "Firma/MarcaTemporale";

// A key never written reads as an empty string, which the callers take as "not set".
QString setting(const char* key)
{
    return signingSettings()->value(QLatin1StringView(key)).toString();
}

QPushButton* sideButton(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Push buttons in a dialog are auto-default unless told otherwise: Enter in a line edit could
    // then press "Sfoglia…" instead of the sign button.
    b->setAutoDefault(false);
    return b;
}

// While the token or the file is read: a wait cursor, taken back however the work ends.
struct WaitCursor {
    // Qt stacks override cursors, so each one set here needs exactly one restore; the destructor
    // gives it on a return and on an exception alike.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// The order is that of the header labels and of the texts given to each row; Columns is their
// count, not a column. The Holder cell also carries the certificate's id under Qt::UserRole.
enum Column { Holder, TaxCode, Issuer, ValidUntil, Columns };

// Room between the columns, which would otherwise touch.
class SpacedColumns : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The header's resize to contents and sizeHintForColumn() both ask the delegate, so the 16
        // extra pixels count in the columns and in fullWidth() alike.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(16, 0);
    }
};

// The list of certificates, which knows how wide it must be to show every column in full.
class CertificateList : public QTreeWidget {
public:
    // A view does not own its delegate; the list as parent is what deletes it.
    explicit CertificateList(QWidget* parent) : QTreeWidget(parent) { setItemDelegate(new SpacedColumns(this)); }
    int fullWidth() const
    {
        // Starts from both frame edges and the vertical scroll bar, counted even while it is
        // hidden, so that the last column stays whole when it appears.
        int width = 2 * frameWidth() + verticalScrollBar()->sizeHint().width();
        // Each column takes the wider of header and cells: a header of 90 over cells of 156 adds
        // 156.
        for (int column = 0; column < columnCount(); ++column)
            width += std::max(header()->sectionSizeHint(column), sizeHintForColumn(column));
        return width;
    }
};

} // namespace

std::unique_ptr<QSettings> signingSettings()
{
    // Named in full: the program sets no organisation, which Qt would call "Unknown Organization".
    return std::make_unique<QSettings>(QStringLiteral("Dikelon"), QStringLiteral("Dikelon"));
}

bool signingKeySetUp()
{
    // With nothing remembered the source is empty and the answer is false. "file" needs a
    // remembered path, whose existence is not checked here; "token" needs a certificate id, while
    // the module may stay empty because that means the system's default.
    const QString source = setting(sourceKey);
    if (source == QLatin1StringView("file"))
        return !setting(fileKey).isEmpty();
    return source == QLatin1StringView("token") && !setting(certificateKey).isEmpty();
}

// Whether the last issue was signed, offered again; a firm that set up a key signs by default.
constexpr const char* issueSignKey = "Firma/FirmaEmissione";

QString issueSigningText()
{
    return QStringLiteral("&Firma le dichiarazioni");
}

QString issueSigningTip()
{
    return QStringLiteral("Ogni dichiarazione è firmata digitalmente prima di entrare nell'archivio; il PIN o la "
                          "password si chiedono una volta sola");
}

bool issueSigningAtStart()
{
    // Without a key the answer is false whatever was remembered, and the stored choice is left as
    // it is for when a key is set up.
    return signingKeySetUp() && signingSettings()->value(QLatin1StringView(issueSignKey), true).toBool();
}

void rememberIssueSigning(bool sign)
{
    signingSettings()->setValue(QLatin1StringView(issueSignKey), sign);
}

std::optional<SigningChoice> askIssueKey(QWidget* parent)
{
    // No place is offered, since a batch has one for each declaration: an empty location is filled
    // in by issueOne() from the page it signs.
    SigningDialog dialog(QString(), parent, SigningDialog::Purpose::Issue);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Moved out before the dialog goes out of scope, which would destroy the choice with it.
    return dialog.takeChoice();
}

SigningDialog::SigningDialog(const QString& place, QWidget* parent, Purpose purpose) : QDialog(parent)
{
    // Both purposes share the same fields and the same sign(); this flag changes only texts:
    // title, note, placeholder and button.
    const bool issuing = purpose == Purpose::Issue;
    setObjectName(QStringLiteral("SigningDialog"));
    setWindowTitle(issuing ? QStringLiteral("Firma le dichiarazioni") : QStringLiteral("PDF firmato"));
    auto* layout = new QVBoxLayout(this);
    if (issuing) {
        auto* note = new QLabel(QStringLiteral("Ogni dichiarazione emessa sarà firmata con questo certificato, con un "
                                               "solo PIN o password."),
                                this);
        note->setObjectName(QStringLiteral("IssueNote"));
        note->setWordWrap(true);
        layout->addWidget(note);
    }

    // Where the key is.
    auto* sourceBox = new QGroupBox(QStringLiteral("Firma con"), this);
    auto* sourceLayout = new QVBoxLayout(sourceBox);
    auto* sourceRow = new QHBoxLayout;
    tokenSource_ = new QRadioButton(QStringLiteral("&Smart card o chiavetta USB"), sourceBox);
    tokenSource_->setObjectName(QStringLiteral("SourceToken"));
    fileSource_ = new QRadioButton(QStringLiteral("&File del certificato (.p12, .pfx)"), sourceBox);
    fileSource_->setObjectName(QStringLiteral("SourceFile"));
    auto* group = new QButtonGroup(this);
    group->addButton(tokenSource_);
    group->addButton(fileSource_);
    sourceRow->addWidget(tokenSource_);
    sourceRow->addSpacing(16);
    sourceRow->addWidget(fileSource_);
    sourceRow->addStretch(1);
    sourceLayout->addLayout(sourceRow);

    // The token: its module, its certificates.
    auto* tokenPage = tokenPage_ = new QWidget(sourceBox);
    auto* tokenLayout = new QVBoxLayout(tokenPage);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    auto* moduleRow = new QHBoxLayout;
    auto* moduleLabel = new QLabel(QStringLiteral("&Modulo PKCS#11:"), tokenPage);
    module_ = new QLineEdit(setting(moduleKey), tokenPage);
    module_->setObjectName(QStringLiteral("Pkcs11Module"));
    // The placeholder only tells what an empty field means; the text stays empty and is passed on
    // as such to the module loader.
    module_->setPlaceholderText(
        QStringLiteral("%1 (tutte le smart card registrate nel sistema)").arg(sign::defaultPkcs11Module()));
    module_->setToolTip(QStringLiteral("Lascia vuoto per usare le smart card registrate nel sistema, "
                                       "oppure scegli il modulo indicato dal fornitore della carta"));
    moduleLabel->setBuddy(module_);
    auto* browseModule = sideButton(QStringLiteral("Sfoglia…"), "BrowseModule", tokenPage);
    auto* refresh = sideButton(QStringLiteral("&Aggiorna"), "RefreshCertificates", tokenPage);
    refresh->setToolTip(QStringLiteral("Legge di nuovo i certificati (dopo aver inserito la smart card)"));
    moduleRow->addWidget(moduleLabel);
    moduleRow->addWidget(module_, 1);
    moduleRow->addWidget(browseModule);
    moduleRow->addWidget(refresh);
    tokenLayout->addLayout(moduleRow);
    certificates_ = new CertificateList(tokenPage);
    certificates_->setObjectName(QStringLiteral("Certificates"));
    certificates_->setAccessibleName(QStringLiteral("Certificati"));
    certificates_->setRootIsDecorated(false);
    certificates_->setUniformRowHeights(true);
    certificates_->setAllColumnsShowFocus(true);
    certificates_->setHeaderLabels({QStringLiteral("Titolare"), QStringLiteral("Codice fiscale"),
                                    QStringLiteral("Emesso da"), QStringLiteral("Valido fino al")});
    certificates_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    certificates_->header()->setStretchLastSection(true);
    // A lower limit for the empty list; refreshCertificates() raises the width once it knows the
    // certificates.
    certificates_->setMinimumSize(600, 120);
    tokenLayout->addWidget(certificates_, 1);
    tokenStatus_ = new QLabel(tokenPage);
    tokenStatus_->setObjectName(QStringLiteral("TokenStatus"));
    tokenStatus_->setWordWrap(true);
    tokenLayout->addWidget(tokenStatus_);
    sourceLayout->addWidget(tokenPage, 1);

    // The file.
    auto* filePage = filePage_ = new QWidget(sourceBox);
    auto* fileLayout = new QVBoxLayout(filePage);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    auto* fileRow = new QHBoxLayout;
    auto* fileLabel = new QLabel(QStringLiteral("F&ile:"), filePage);
    file_ = new QLineEdit(setting(fileKey), filePage);
    file_->setObjectName(QStringLiteral("CertificateFile"));
    fileLabel->setBuddy(file_);
    auto* browseFile = sideButton(QStringLiteral("Sfoglia…"), "BrowseFile", filePage);
    fileRow->addWidget(fileLabel);
    fileRow->addWidget(file_, 1);
    fileRow->addWidget(browseFile);
    fileLayout->addLayout(fileRow);
    // The note names the button by its text, so the two strings here must match those given to
    // signButton_ below.
    auto* fileNote = new QLabel(QStringLiteral("Il certificato nel file si legge con la sua password quando premi "
                                               "\"%1\".")
                                    .arg(issuing ? QStringLiteral("Firma ed emetti") : QStringLiteral("Firma")),
                                filePage);
    fileNote->setWordWrap(true);
    fileLayout->addWidget(fileNote);
    fileLayout->addStretch(1);
    sourceLayout->addWidget(filePage, 1);
    layout->addWidget(sourceBox, 1);

    // The secret and the signature's details.
    auto* form = new QFormLayout;
    secretLabel_ = new QLabel(this);
    secretLabel_->setObjectName(QStringLiteral("SecretLabel"));
    secret_ = new QLineEdit(this);
    secret_->setObjectName(QStringLiteral("Secret"));
    secret_->setEchoMode(QLineEdit::Password);
    // Keeps the typed characters away from input methods, which could show or learn them.
    secret_->setAttribute(Qt::WA_InputMethodEnabled, false);
    secret_->setMaximumWidth(220);
    secretLabel_->setBuddy(secret_);
    form->addRow(secretLabel_, secret_);
    reason_ = new QLineEdit(QStringLiteral("Dichiarazione di conformità"), this);
    reason_->setObjectName(QStringLiteral("Reason"));
    form->addRow(QStringLiteral("M&otivo:"), reason_);
    // simplified() turns line breaks and runs of blanks into single spaces, as the field has one
    // line.
    place_ = new QLineEdit(place.simplified(), this);
    place_->setObjectName(QStringLiteral("Place"));
    // Shown as a placeholder and not as text: sign() must find the field empty for each
    // declaration to keep its own place.
    if (issuing)
        place_->setPlaceholderText(QStringLiteral("il luogo di ciascuna dichiarazione"));
    form->addRow(QStringLiteral("&Luogo:"), place_);
    timestamp_ = new QLineEdit(setting(timestampKey), this);
    timestamp_->setObjectName(QStringLiteral("TimestampUrl"));
    timestamp_->setPlaceholderText(QStringLiteral("nessuna (facoltativa: l'indirizzo https:// del servizio di marca temporale)"));
    timestamp_->setToolTip(QStringLiteral("L'indirizzo http:// o https:// del servizio di marca temporale (RFC 3161) "
                                          "che il fornitore ti ha dato; vuoto: la firma è senza marca temporale "
                                          "e il programma non si collega a Internet"));
    form->addRow(QStringLiteral("Marca &temporale:"), timestamp_);
    layout->addLayout(form);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    signButton_ = box->button(QDialogButtonBox::Ok);
    signButton_->setText(issuing ? QStringLiteral("Firma ed emetti") : QStringLiteral("Firma"));
    signButton_->setObjectName(QStringLiteral("SignButton"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    layout->addWidget(box);

    // sign() reports a refusal by throwing; guarded() stands between it and Qt's event loop, and
    // accept() is then never reached, so the dialog stays open.
    connect(box, &QDialogButtonBox::accepted, this, ui::guarded([this] { sign(); }));
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tokenSource_, &QRadioButton::toggled, this, ui::guarded([this] { showSource(); }));
    connect(refresh, &QPushButton::clicked, this, ui::guarded([this] { refreshCertificates(); }));
    // Activating a certificate does not sign: it moves on to the PIN, which is still to be typed.
    connect(certificates_, &QTreeWidget::itemActivated, secret_, qOverload<>(&QWidget::setFocus));
    // editingFinished also comes when the field merely loses the focus. Comparing with the path
    // last read avoids reading the token again each time.
    connect(module_, &QLineEdit::editingFinished, this, ui::guarded([this] {
                if (module_->text().trimmed() != tokensPath_)
                    refreshCertificates();
            }));
    connect(browseModule, &QPushButton::clicked, this, ui::guarded([this] {
                const QString path = PreviewWindow::seams().fileName(this, PreviewSeams::FileKind::OpenPkcs11Module,
                                                                     module_->text().trimmed());
                // An empty path means the user cancelled, and the field keeps its text. setText()
                // does not emit editingFinished, so the new module has to be read from here.
                if (!path.isEmpty()) {
                    module_->setText(path);
                    refreshCertificates();
                }
            }));
    connect(browseFile, &QPushButton::clicked, this, ui::guarded([this] {
                const QString path = PreviewWindow::seams().fileName(this, PreviewSeams::FileKind::OpenCertificate,
                                                                     file_->text().trimmed());
                if (!path.isEmpty()) {
                    file_->setText(path);
                    secret_->setFocus();
                }
            }));

    // Anything but "file", including nothing remembered on the first run, starts on the token.
    const bool file = setting(sourceKey) == QLatin1StringView("file");
    (file ? fileSource_ : tokenSource_)->setChecked(true);
    // Needed for the file source: checking that button leaves tokenSource_ unchecked as it was, so
    // its toggled signal never comes and both parts would stay visible.
    showSource();
    // fitHeight() does nothing before the dialog is visible, so the starting size is set here, at
    // least 680 wide.
    resize(std::max(sizeHint().width(), 680), sizeHint().height());
    secret_->setFocus();
}

SigningDialog::~SigningDialog()
{
    // Covers a dialog destroyed without having passed through done().
    forgetSecret();
}

void SigningDialog::done(int result)
{
    // accept(), reject() and closing the window all end here, so the field is emptied whichever
    // way the user leaves.
    forgetSecret();
    QDialog::done(result);
}

// setText, unlike clear(), also drops the field's undo history, which would keep the characters.
void SigningDialog::forgetSecret()
{
    secret_->setText(QString());
}

SigningDialog::Source SigningDialog::source() const
{
    // The token is the answer also while neither button is checked, as during construction.
    return fileSource_->isChecked() ? Source::File : Source::Token;
}

void SigningDialog::showSource()
{
    const bool token = source() == Source::Token;
    // Only the source's own part: the dialog is as tall as it needs (the file has no list).
    tokenPage_->setVisible(token);
    filePage_->setVisible(!token);
    fitHeight();
    secretLabel_->setText(token ? QStringLiteral("&PIN:") : QStringLiteral("&Password:"));
    // A PIN typed for the card must not be offered as the file's password, nor the other way
    // round.
    forgetSecret();
    // A module already loaded is kept when the user switches back and forth. After a failed read
    // tokens_ is null, so coming back to the token tries again.
    if (token && !tokens_)
        refreshCertificates();
}

void SigningDialog::refreshCertificates()
{
    QTreeWidgetItem* current = certificates_->currentItem();
    // Read before clear(), which deletes the items: the current certificate stays chosen across a
    // refresh, and without one the remembered id is used.
    const QString wanted = current ? current->data(Holder, Qt::UserRole).toString() : setting(certificateKey);
    certificates_->clear();
    // The old module is released before the next is loaded, even when the path is the same.
    tokens_.reset();
    // Set before loading, so that a path that fails counts as read: leaving the field does not
    // retry it, while "Aggiorna" and sign() do.
    tokensPath_ = module_->text().trimmed();
    showTokenProblem({});
    WaitCursor wait;
    std::vector<sign::CertificateInfo> list;
    try {
        tokens_ = std::make_unique<sign::Pkcs11Module>(tokensPath_);
        list = tokens_->certificates();
    } catch (const std::exception& e) {
        // Said here, and in the error box only on "Firma": the dialog opens on the token while
        // no card may be in.
        tokens_.reset();
        // The list is already empty and tokens_ null here, so sign() will find nothing to choose
        // and throw this same text.
        showTokenProblem(QString::fromUtf8(e.what()));
        return;
    }
    // Those that can sign first, in the module's order (signing certificates before the others).
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // One `now` serves the sorting and the rows below, so a certificate expiring meanwhile cannot
    // be sorted as valid and then shown as refused.
    std::stable_partition(list.begin(), list.end(), [&](const sign::CertificateInfo& c) { return c.refusal(now).isEmpty(); });
    // The first certificate that can sign is taken, then replaced once by the wanted one. With A,
    // B, C usable and B wanted: A is chosen, B replaces it, C leaves it. If two rows carry the
    // wanted id, the first stays.
    QTreeWidgetItem* chosen = nullptr;
    for (const sign::CertificateInfo& c : list) {
        const QString refusal = c.refusal(now);
        // The dates are tested before the general refusal, so an expired certificate reads
        // "(scaduto)" even if it is refused for another reason too; "(non di firma)" is left for
        // refusals the dates do not explain.
        QString until = sign::italianDate(c.notAfter);
        if (c.notAfter.isValid() && now > c.notAfter)
            until += QStringLiteral(" (scaduto)");
        else if (c.notBefore.isValid() && now < c.notBefore)
            until += QStringLiteral(" (non ancora valido)");
        else if (!refusal.isEmpty())
            until += QStringLiteral(" (non di firma)");
        auto* item = new QTreeWidgetItem(certificates_, {c.holder, c.taxCode, c.issuer, until});
        item->setData(Holder, Qt::UserRole, c.id);
        const QString tip = refusal.isEmpty() ? QStringLiteral("%1, sulla smart card %2").arg(c.shownName(), c.token) : refusal;
        for (int column = 0; column < Columns; ++column)
            item->setToolTip(column, tip);
        if (!refusal.isEmpty()) {
            item->setFlags(Qt::NoItemFlags);   // shown, greyed, never chosen
            continue;
        }
        // The certificate used last time, else the first that can sign.
        if (!chosen || (c.id == wanted && chosen->data(Holder, Qt::UserRole).toString() != wanted))
            chosen = item;
    }
    if (chosen)
        certificates_->setCurrentItem(chosen);
    // Wide enough for every column in full (a long issuer's name), as far as the screen allows.
    int width = static_cast<CertificateList*>(certificates_)->fullWidth();
    // On a screen with 1366 pixels available the limit is 1366 * 9 / 10 - 40 = 1189. On one of 640
    // it would be 536, and the minimum of 600 below prevails.
    if (const QScreen* screen = this->screen())
        width = std::min(width, screen->availableGeometry().width() * 9 / 10 - 40);
    certificates_->setMinimumWidth(std::max(600, width));
    fitHeight();
    // Two different problems: no certificate at all, or some shown greyed but none usable. Either
    // text is also what sign() throws when nothing is chosen.
    if (list.empty())
        showTokenProblem(QStringLiteral("Sulla smart card non c'è nessun certificato"));
    else if (!chosen)
        showTokenProblem(QStringLiteral("Nessuno di questi certificati può firmare: sono scaduti o non sono "
                                        "certificati di firma"));
}

void SigningDialog::showTokenProblem(const QString& problem)
{
    // The plain text is kept for sign() to throw; the label gets the form that errorBoxText()
    // makes of it. An empty problem hides the label, so it takes no room.
    tokenProblem_ = problem;
    tokenStatus_->setText(problem.isEmpty() ? QString() : ui::errorBoxText(problem));
    tokenStatus_->setVisible(!problem.isEmpty());
    fitHeight();
}

void SigningDialog::fitHeight()
{
    if (!isVisible())
        return;   // the first show sizes the dialog
    // Parts just shown or hidden would otherwise count in the layout only at a later event; this
    // makes the size asked below the present one.
    layout()->invalidate();
    layout()->activate();
    // Word-wrapped labels need more height the narrower the dialog is, so the height is asked for
    // the present width where the layout can tell it.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width()) : sizeHint().height();
    // The width grows when the certificate list needs more, and never shrinks.
    resize(std::max(width(), minimumSizeHint().width()), height);
}

void SigningDialog::sign()
{
    // Taken out of the field at once: a refusal leaves it empty for the next try.
    QString text = secret_->text();
    forgetSecret();
    secret_->setFocus();
    sign::Secret secret = sign::Secret::fromText(text);

    sign::SignatureDetails details;
    details.reason = reason_->text().simplified();
    details.location = place_->text().simplified();
    details.timestampUrl = timestamp_->text().trimmed();
    // Checked before the key is opened, so a mistyped address does not spend a PIN attempt. The
    // call's result is not used: it stops the signing only by throwing.
    if (!details.timestampUrl.isEmpty())
        sign::checkTimestampUrl(details.timestampUrl);

    // Gives the secret away by moving it, so it is good for one call; a retry needs the user to
    // type it again.
    auto typed = [&] { return std::move(secret); };
    std::optional<sign::SigningKey> key;
    QString id;
    if (source() == Source::Token) {
        // Takes in a card inserted after a failed read, and a module path not read yet.
        // refreshCertificates() catches its own errors, which is why tokens_ is tested again
        // below.
        if (!tokens_ || module_->text().trimmed() != tokensPath_)
            refreshCertificates();
        // Fetched only now, because a refresh deletes the earlier items.
        QTreeWidgetItem* item = certificates_->currentItem();
        // A greyed row has no flags, so it is turned down here even if it were the current one.
        // The known problem is told in preference to the plain request to choose.
        if (!tokens_ || !item || !(item->flags() & Qt::ItemIsSelectable))
            throw SigningError(tokenProblem_.isEmpty() ? QStringLiteral("Scegli il certificato con cui firmare")
                                                       : tokenProblem_);
        id = item->data(Holder, Qt::UserRole).toString();
        WaitCursor wait;
        key = sign::openSigningKey({.tokens = tokens_.get(), .certificateId = id}, typed);
    } else {
        if (file_->text().trimmed().isEmpty()) {
            // Moves the focus from the secret, where it was put above, to the field to be filled
            // in.
            file_->setFocus();
            throw SigningError(QStringLiteral("Scegli il file del certificato (.p12, .pfx)"));
        }
        WaitCursor wait;
        key = sign::openSigningKey({.file = file_->text().trimmed()}, typed);
    }
    // The key is moved, the details are copied: the timestamp address is still read below.
    choice_.emplace(SigningChoice{std::move(*key), details});

    // Reached only with the key open, so a wrong PIN or password leaves the remembered choices as
    // they were.
    const std::unique_ptr<QSettings> settings = signingSettings();
    settings->setValue(QLatin1StringView(sourceKey), source() == Source::File ? QStringLiteral("file") : QStringLiteral("token"));
    settings->setValue(QLatin1StringView(moduleKey), module_->text().trimmed());
    // Only the source in use writes its own entry: after signing with a file, the certificate last
    // used on the token is still remembered.
    if (source() == Source::Token)
        settings->setValue(QLatin1StringView(certificateKey), id);
    else
        settings->setValue(QLatin1StringView(fileKey), file_->text().trimmed());
    settings->setValue(QLatin1StringView(timestampKey), details.timestampUrl);
    accept();
}

std::optional<SigningChoice> SigningDialog::takeChoice()
{
    std::optional<SigningChoice> out = std::move(choice_);
    // Moving from an optional leaves it holding an emptied value; the reset makes a second call
    // return nothing instead of a spent key.
    choice_.reset();
    return out;
}

} // namespace preview
