// The question for the password of protected entries, asked in the expansion window.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;

namespace pkunzip {

/**
 * A masked field with OK and "Skip encrypted files". Told when the previous password was wrong, it says
 * so and asks again.
 */
class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    PasswordDialog(const QString &title, const QString &file, bool again, QWidget *parent = nullptr);

    /** Shows the dialog and waits: the password, or none when the user skips the protected entries. */
    static std::optional<QString> ask(QWidget *parent, const QString &title, const QString &file, bool again);

private:
    QLineEdit *m_password = nullptr;
};

} // namespace pkunzip
