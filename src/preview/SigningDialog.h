#pragma once

// "PDF firmato…": where the key comes from (a smart card or token, or a certificate file), which
// certificate, the PIN or password, and the signature's reason, place and timestamp service.
// "Firma" opens the key and checks the PIN there and then: a refusal is shown in the dialog, which
// stays open; nothing has been written. The source, module, certificate, file and timestamp
// service are remembered (QSettings); the PIN and password never are.

#include "report/PdfSigner.h"
#include "report/SigningKey.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;

namespace preview {

struct SigningChoice {
    report::SigningKey key;
    report::SignatureDetails details;
};

class SigningDialog : public QDialog {
    Q_OBJECT
public:
    // `place`: the declaration's place, offered as "Luogo".
    explicit SigningDialog(const QString& place, QWidget* parent = nullptr);
    ~SigningDialog() override;

    // After the dialog was accepted: the opened key and the details; once.
    std::optional<SigningChoice> takeChoice();

    // Reads the token's certificates again (after a card was inserted, or the module changed).
    void refreshCertificates();

    enum class Source { Token, File };
    Source source() const;

private:
    void sign();
    void showSource();
    void showProblem(const QString& text);

    QRadioButton* tokenSource_ = nullptr;
    QRadioButton* fileSource_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* module_ = nullptr;
    QTreeWidget* certificates_ = nullptr;
    QLabel* tokenStatus_ = nullptr;
    QLineEdit* file_ = nullptr;
    QLabel* secretLabel_ = nullptr;
    QLineEdit* secret_ = nullptr;
    QLineEdit* reason_ = nullptr;
    QLineEdit* place_ = nullptr;
    QLineEdit* timestamp_ = nullptr;
    QLabel* problem_ = nullptr;
    QPushButton* signButton_ = nullptr;

    std::unique_ptr<report::Pkcs11Module> tokens_;
    QString tokensPath_;
    std::optional<SigningChoice> choice_;
};

} // namespace preview
