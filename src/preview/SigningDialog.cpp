#include "preview/SigningDialog.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace preview {

namespace {

// What is remembered between runs: choices, never a secret.
constexpr const char* sourceKey = "Firma/Origine";
constexpr const char* moduleKey = "Firma/ModuloPkcs11";
constexpr const char* certificateKey = "Firma/Certificato";
constexpr const char* fileKey = "Firma/FileCertificato";
constexpr const char* timestampKey = "Firma/MarcaTemporale";

QPushButton* smallButton(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    return b;
}

} // namespace

SigningDialog::SigningDialog(const QString& place, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SigningDialog"));
    setWindowTitle(QStringLiteral("PDF firmato"));
    QSettings settings;
    auto* layout = new QVBoxLayout(this);

    auto* sourceRow = new QHBoxLayout;
    sourceRow->addWidget(new QLabel(QStringLiteral("Firma con:"), this));
    tokenSource_ = new QRadioButton(QStringLiteral("&Smart card o chiavetta"), this);
    tokenSource_->setObjectName(QStringLiteral("SourceToken"));
    fileSource_ = new QRadioButton(QStringLiteral("&File del certificato (.p12, .pfx)"), this);
    fileSource_->setObjectName(QStringLiteral("SourceFile"));
    auto* group = new QButtonGroup(this);
    group->addButton(tokenSource_);
    group->addButton(fileSource_);
    sourceRow->addWidget(tokenSource_);
    sourceRow->addWidget(fileSource_);
    sourceRow->addStretch(1);
    layout->addLayout(sourceRow);

    pages_ = new QStackedWidget(this);
    // The token: module, certificates.
    auto* tokenPage = new QWidget(pages_);
    auto* tokenLayout = new QVBoxLayout(tokenPage);
    tokenLayout->setContentsMargins(0, 0, 0, 0);
    auto* moduleRow = new QHBoxLayout;
    auto* moduleLabel = new QLabel(QStringLiteral("&Modulo PKCS#11:"), tokenPage);
    module_ = new QLineEdit(settings.value(QLatin1StringView(moduleKey)).toString(), tokenPage);
    module_->setObjectName(QStringLiteral("Pkcs11Module"));
    module_->setPlaceholderText(QStringLiteral("%1 (le smart card registrate nel sistema)").arg(report::defaultPkcs11Module()));
    moduleLabel->setBuddy(module_);
    auto* browseModule = smallButton(QStringLiteral("Sfoglia…"), "BrowseModule", tokenPage);
    auto* refresh = smallButton(QStringLiteral("&Aggiorna"), "RefreshCertificates", tokenPage);
    moduleRow->addWidget(moduleLabel);
    moduleRow->addWidget(module_, 1);
    moduleRow->addWidget(browseModule);
    moduleRow->addWidget(refresh);
    tokenLayout->addLayout(moduleRow);
    certificates_ = new QTreeWidget(tokenPage);
    certificates_->setObjectName(QStringLiteral("Certificates"));
    certificates_->setAccessibleName(QStringLiteral("Certificati"));
    certificates_->setRootIsDecorated(false);
    certificates_->setHeaderLabels({QStringLiteral("Titolare"), QStringLiteral("Codice fiscale"),
                                    QStringLiteral("Emesso da"), QStringLiteral("Valido fino al")});
    certificates_->header()->setStretchLastSection(false);
    certificates_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    certificates_->setMinimumSize(560, 110);
    tokenLayout->addWidget(certificates_, 1);
    tokenStatus_ = new QLabel(tokenPage);
    tokenStatus_->setObjectName(QStringLiteral("TokenStatus"));
    tokenStatus_->setWordWrap(true);
    tokenLayout->addWidget(tokenStatus_);
    pages_->addWidget(tokenPage);

    // The file.
    auto* filePage = new QWidget(pages_);
    auto* fileLayout = new QHBoxLayout(filePage);
    fileLayout->setContentsMargins(0, 0, 0, 0);
    auto* fileLabel = new QLabel(QStringLiteral("F&ile:"), filePage);
    file_ = new QLineEdit(settings.value(QLatin1StringView(fileKey)).toString(), filePage);
    file_->setObjectName(QStringLiteral("CertificateFile"));
    fileLabel->setBuddy(file_);
    auto* browseFile = smallButton(QStringLiteral("Sfoglia…"), "BrowseFile", filePage);
    fileLayout->addWidget(fileLabel);
    fileLayout->addWidget(file_, 1);
    fileLayout->addWidget(browseFile);
    auto* fileOuter = new QWidget(pages_);
    auto* fileOuterLayout = new QVBoxLayout(fileOuter);
    fileOuterLayout->setContentsMargins(0, 0, 0, 0);
    fileOuterLayout->addWidget(filePage);
    fileOuterLayout->addStretch(1);
    pages_->addWidget(fileOuter);
    layout->addWidget(pages_, 1);

    auto* form = new QFormLayout;
    secretLabel_ = new QLabel(this);
    secret_ = new QLineEdit(this);
    secret_->setObjectName(QStringLiteral("Secret"));
    secret_->setEchoMode(QLineEdit::Password);
    secret_->setAttribute(Qt::WA_InputMethodEnabled, false);
    secretLabel_->setBuddy(secret_);
    form->addRow(secretLabel_, secret_);
    reason_ = new QLineEdit(QStringLiteral("Dichiarazione di conformità"), this);
    reason_->setObjectName(QStringLiteral("Reason"));
    form->addRow(QStringLiteral("M&otivo:"), reason_);
    place_ = new QLineEdit(place, this);
    place_->setObjectName(QStringLiteral("Place"));
    form->addRow(QStringLiteral("&Luogo:"), place_);
    timestamp_ = new QLineEdit(settings.value(QLatin1StringView(timestampKey)).toString(), this);
    timestamp_->setObjectName(QStringLiteral("TimestampUrl"));
    timestamp_->setPlaceholderText(QStringLiteral("nessuna (facoltativa: indirizzo http:// o https:// RFC 3161)"));
    form->addRow(QStringLiteral("Marca &temporale:"), timestamp_);
    layout->addLayout(form);

    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("SigningProblem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet(QStringLiteral("color: #b00020"));
    problem_->hide();
    layout->addWidget(problem_);

    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    signButton_ = box->button(QDialogButtonBox::Ok);
    signButton_->setText(QStringLiteral("Firma"));
    signButton_->setObjectName(QStringLiteral("SignButton"));
    box->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annulla"));
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &SigningDialog::sign);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tokenSource_, &QRadioButton::toggled, this, &SigningDialog::showSource);
    connect(refresh, &QPushButton::clicked, this, &SigningDialog::refreshCertificates);
    connect(module_, &QLineEdit::editingFinished, this, [this] {
        if (module_->text().trimmed() != tokensPath_)
            refreshCertificates();
    });
    connect(browseModule, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Modulo PKCS#11 della smart card"),
                                                          QStringLiteral("/usr/lib"),
                                                          QStringLiteral("Moduli PKCS#11 (*.so *.so.*);;Tutti i file (*)"));
        if (!path.isEmpty()) {
            module_->setText(path);
            refreshCertificates();
        }
    });
    connect(browseFile, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("File del certificato di firma"),
                                                          file_->text(),
                                                          QStringLiteral("Certificati di firma (*.p12 *.pfx);;Tutti i file (*)"));
        if (!path.isEmpty())
            file_->setText(path);
    });

    const bool file = settings.value(QLatin1StringView(sourceKey)).toString() == QLatin1StringView("file");
    (file ? fileSource_ : tokenSource_)->setChecked(true);
    showSource();
    resize(sizeHint().expandedTo(QSize(640, 0)));
}

SigningDialog::~SigningDialog()
{
    secret_->clear();
}

SigningDialog::Source SigningDialog::source() const
{
    return fileSource_->isChecked() ? Source::File : Source::Token;
}

void SigningDialog::showSource()
{
    const bool token = source() == Source::Token;
    pages_->setCurrentIndex(token ? 0 : 1);
    secretLabel_->setText(token ? QStringLiteral("&PIN:") : QStringLiteral("&Password:"));
    problem_->hide();
    if (token && !tokens_)
        refreshCertificates();
}

void SigningDialog::showProblem(const QString& text)
{
    problem_->setText(text);
    problem_->setVisible(!text.isEmpty());
}

void SigningDialog::refreshCertificates()
{
    QSettings settings;
    const QString wanted = certificates_->currentItem() ? certificates_->currentItem()->data(0, Qt::UserRole).toString()
                                                        : settings.value(QLatin1StringView(certificateKey)).toString();
    certificates_->clear();
    tokens_.reset();
    tokensPath_ = module_->text().trimmed();
    tokenStatus_->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        tokens_ = std::make_unique<report::Pkcs11Module>(tokensPath_.isEmpty() ? report::defaultPkcs11Module() : tokensPath_);
        const std::vector<report::CertificateInfo> list = tokens_->certificates();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QTreeWidgetItem* chosen = nullptr;
        for (const report::CertificateInfo& c : list) {
            const QString refusal = c.refusal(now);
            QString until = report::italianDate(c.notAfter);
            if (c.notAfter.isValid() && now > c.notAfter)
                until += QStringLiteral(" (scaduto)");
            else if (!c.nonRepudiation)
                until += QStringLiteral(" (non per la firma)");
            auto* item = new QTreeWidgetItem(certificates_, {c.holder, c.taxCode, c.issuer, until});
            item->setData(0, Qt::UserRole, c.id);
            for (int column = 0; column < 4; ++column)
                item->setToolTip(column, refusal.isEmpty() ? QStringLiteral("%1, sulla smart card %2").arg(c.shownName(), c.token)
                                                           : refusal);
            if (!refusal.isEmpty()) {
                item->setFlags(Qt::NoItemFlags);   // shown, not chosen
                continue;
            }
            // The certificate used last time, else the first that can sign.
            if (!chosen || (c.id == wanted && chosen->data(0, Qt::UserRole).toString() != wanted))
                chosen = item;
        }
        if (chosen)
            certificates_->setCurrentItem(chosen);
        if (list.empty())
            tokenStatus_->setText(QStringLiteral("La smart card non ha certificati."));
        else if (!chosen)
            tokenStatus_->setText(QStringLiteral("Nessuno di questi certificati può firmare."));
    } catch (const std::exception& e) {
        tokenStatus_->setText(QString::fromUtf8(e.what()));
    }
    QApplication::restoreOverrideCursor();
}

void SigningDialog::sign()
{
    showProblem({});
    QString text = secret_->text();
    secret_->clear();
    const report::Secret secret = report::Secret::fromText(text);
    report::SignatureDetails details;
    details.reason = reason_->text().simplified();
    details.location = place_->text().simplified();
    details.timestampUrl = timestamp_->text().trimmed();

    QString id;
    if (source() == Source::Token) {
        if (!tokens_ || module_->text().trimmed() != tokensPath_)
            refreshCertificates();
        QTreeWidgetItem* item = certificates_->currentItem();
        if (!tokens_ || !item || !(item->flags() & Qt::ItemIsSelectable)) {
            showProblem(tokenStatus_->text().isEmpty() ? QStringLiteral("Scegli il certificato con cui firmare.")
                                                       : tokenStatus_->text());
            return;
        }
        id = item->data(0, Qt::UserRole).toString();
    } else if (file_->text().trimmed().isEmpty()) {
        showProblem(QStringLiteral("Scegli il file del certificato (.p12, .pfx)."));
        file_->setFocus();
        return;
    }

    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        std::optional<report::SigningKey> key;
        if (source() == Source::Token)
            key = tokens_->open(id, secret);
        else
            key = report::openPkcs12(file_->text().trimmed(), secret);
        choice_.emplace(SigningChoice{std::move(*key), details});
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        showProblem(QString::fromUtf8(e.what()));
        secret_->setFocus();
        return;
    }
    QApplication::restoreOverrideCursor();

    QSettings settings;
    settings.setValue(QLatin1StringView(sourceKey), source() == Source::File ? QStringLiteral("file") : QStringLiteral("token"));
    settings.setValue(QLatin1StringView(moduleKey), module_->text().trimmed());
    if (source() == Source::Token)
        settings.setValue(QLatin1StringView(certificateKey), id);
    else
        settings.setValue(QLatin1StringView(fileKey), file_->text().trimmed());
    settings.setValue(QLatin1StringView(timestampKey), details.timestampUrl);
    accept();
}

std::optional<SigningChoice> SigningDialog::takeChoice()
{
    std::optional<SigningChoice> out = std::move(choice_);
    choice_.reset();
    return out;
}

} // namespace preview
