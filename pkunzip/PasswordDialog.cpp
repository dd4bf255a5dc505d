/*
 * Asks for the password of a protected entry in a small modal dialog. The constructor lays out a
 * plain-text prompt, a masked field and two buttons, OK and "Skip encrypted files". ask() builds
 * the dialog on the stack and runs it with exec(). It returns the typed text after OK, and no
 * value after Skip or any other way of closing the dialog. OK stays disabled until something is
 * typed.
 */
#include "PasswordDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pkunzip {

PasswordDialog::PasswordDialog(const QString &title, const QString &file, bool again, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("dlgPassword"));
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    // The wording depends on `again`: the first time it states that the file is protected, and
    // after a refused password it says the password was wrong and asks again.
    auto *prompt = new QLabel(again ? tr("The password is wrong. Enter the password for \"%1\" again:").arg(file)
                                    : tr("\"%1\" is protected by a password. Enter the password:").arg(file),
        this);
    prompt->setObjectName(QStringLiteral("lblPassword"));
    prompt->setTextFormat(Qt::PlainText); // a name like "<b>x" is shown as it is
    prompt->setWordWrap(true);
    layout->addWidget(prompt);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("txtPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("cmdOK"));
    ok->setDefault(true);
    // RejectRole sends Skip down the same reject() path as Escape and closing the window, so ask()
    // returns no value in every one of those cases.
    QPushButton *skip = buttons->addButton(tr("Skip encrypted files"), QDialogButtonBox::RejectRole);
    skip->setObjectName(QStringLiteral("cmdSkip"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // nothing typed yet: OK would only be refused by the archive
    ok->setEnabled(false);
    // The receiver is `ok`, so this connection is dropped together with the button, and the
    // empty-text rule holds for every edit, including deletions.
    connect(m_password, &QLineEdit::textChanged, ok, [ok](const QString &text) { ok->setEnabled(!text.isEmpty()); });
    setMinimumWidth(360);
}

std::optional<QString> PasswordDialog::ask(QWidget *parent, const QString &title, const QString &file, bool again)
{
    PasswordDialog dialog(title, file, again, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QString password = dialog.m_password->text();
    // The field is cleared before the dialog goes out of scope, so after this only the returned
    // QString holds the typed text.
    dialog.m_password->clear();
    return password;
}

} // namespace pkunzip
