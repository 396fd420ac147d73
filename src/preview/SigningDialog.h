#pragma once

// "PDF firmato…": where the key comes from (a smart card or token, or a certificate file), which
// certificate, the PIN or password, and the signature's reason, place and timestamp service.
// "Firma" opens the key and checks the PIN there and then, once: a refusal goes to the error box
// and the dialog stays open with the PIN cleared; nothing has been written. The source, module,
// certificate, file and timestamp service are remembered (QSettings); the PIN and password never
// are, and the field is emptied whenever the dialog is left.

#include "sign/PdfSigner.h"
#include "sign/SigningKey.h"

#include <QDialog>

#include <memory>
#include <optional>

class QLabel;
class QSettings;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace preview {

// Where the dialog's choices are kept: Qt's settings file of the program (on Linux
// ~/.config/Dikelon/Dikelon.conf), section [Firma].
std::unique_ptr<QSettings> signingSettings();

// Whether a signing key is set up: a certificate file or a token's certificate has signed before
// and is remembered.
bool signingKeySetUp();

struct SigningChoice {
    sign::SigningKey key;
    sign::SignatureDetails details;
};

// "Firma le dichiarazioni", offered wherever declarations are issued once a key is set up: its
// text and tip, where it starts (as last chosen; signed the first time) and how it is kept.
QString issueSigningText();
QString issueSigningTip();
bool issueSigningAtStart();
void rememberIssueSigning(bool sign);

// The signing dialog of an issue: the key opened with the PIN asked once, or nothing when the
// user cancelled.
std::optional<SigningChoice> askIssueKey(QWidget* parent);

class SigningDialog : public QDialog {
    Q_OBJECT
public:
    // What is signed: the PDF being saved, or every declaration of a batch being issued (whose
    // "Luogo" left empty is each declaration's own place).
    enum class Purpose { SignedPdf, Issue };
    // `place`: the declaration's place, offered as "Luogo".
    explicit SigningDialog(const QString& place, QWidget* parent = nullptr, Purpose purpose = Purpose::SignedPdf);
    ~SigningDialog() override;

    // After the dialog was accepted: the opened key and the details; once.
    std::optional<SigningChoice> takeChoice();

    enum class Source { Token, File };
    Source source() const;

    // Reads the token's certificates again (after a card was inserted, or the module changed).
    void refreshCertificates();

    void done(int result) override;

private:
    void sign();
    void showSource();
    void showTokenProblem(const QString& problem);
    // The height the dialog's content needs now, the width kept.
    void fitHeight();
    void forgetSecret();

    QRadioButton* tokenSource_ = nullptr;
    QRadioButton* fileSource_ = nullptr;
    QWidget* tokenPage_ = nullptr;
    QWidget* filePage_ = nullptr;
    QLineEdit* module_ = nullptr;
    QTreeWidget* certificates_ = nullptr;
    QLabel* tokenStatus_ = nullptr;
    QLineEdit* file_ = nullptr;
    QLabel* secretLabel_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLineEdit* reason_ = nullptr;
    QLineEdit* place_ = nullptr;
    QLineEdit* timestamp_ = nullptr;
    QPushButton* signButton_ = nullptr;

    std::unique_ptr<sign::Pkcs11Module> tokens_;
    QString tokensPath_;
    QString tokenProblem_;   // why the list offers nothing to sign with; empty when it does
    std::optional<SigningChoice> choice_;
};

} // namespace preview
