/*
 * Builds a modal "File Exists" dialog with an icon, the plain-text question, a check box for all
 * remaining files and four buttons. Each button goes through answer(), which records the choice
 * and accepts the dialog. Esc and the close box go through reject(). ask() clears the stored
 * choice, runs the dialog's own event loop and returns whatever either path recorded.
 */
#include "ReplaceQuestion.h"

#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace pkunzip {

ReplaceQuestion::ReplaceQuestion(const QString &path, const QString &folder, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("msgReplace"));
    setWindowTitle(tr("File Exists"));
    setModal(true);

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    auto *text = new QLabel(tr("\"%1\" already exists in %2.\n\nReplace it with the file from the archive?")
                                .arg(path, QDir::toNativeSeparators(folder)),
        this);
    text->setObjectName(QStringLiteral("lblQuestion"));
    text->setTextFormat(Qt::PlainText); // a name like "<b>x" is shown as it is
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(360);
    m_forAll = new QCheckBox(tr("Do this for &all remaining files"), this);
    m_forAll->setObjectName(QStringLiteral("chkForAll"));

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // Each button carries its answer by value into its clicked handler, so all four share answer()
    // and differ only in the value they pass.
    const auto addButton = [&](const char *name, const QString &caption, ReplaceAnswer a) {
        auto *b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        // With auto-default off, a focused button does not take over Enter, so Enter always goes
        // to the one explicit default set below.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, a] { answer(a); });
        buttons->addWidget(b);
        return b;
    };
    addButton("cmdReplace", tr("&Replace"), ReplaceAnswer::Replace);
    QPushButton *keep = addButton("cmdKeep", tr("&Keep"), ReplaceAnswer::Keep);
    addButton("cmdKeepBoth", tr("Keep &Both"), ReplaceAnswer::KeepBoth);
    addButton("cmdCancel", tr("Cancel"), ReplaceAnswer::Cancel);
    // Enter and the initial focus both choose Keep, which leaves the existing file untouched.
    keep->setDefault(true);
    keep->setFocus();

    auto *top = new QHBoxLayout;
    top->addWidget(icon);
    top->addWidget(text, 1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_forAll);
    layout->addLayout(buttons);
}

ReplaceChoice ReplaceQuestion::ask()
{
    // Cleared before every showing, so a dialog asked twice never returns the previous answer.
    m_choice = {};
    exec();
    return m_choice;
}

void ReplaceQuestion::answer(ReplaceAnswer a)
{
    // Cancel never carries the for-all flag: Cancel with the box checked still gives {Cancel,
    // false}.
    m_choice = { a, a != ReplaceAnswer::Cancel && m_forAll->isChecked() };
    accept();
}

void ReplaceQuestion::reject()
{
    // Esc and the close box: keep this file, and ask again about the next one
    m_choice = { ReplaceAnswer::Keep, false };
    // The base reject() ends exec(); ask() ignores exec()'s result and returns the choice recorded
    // here.
    QDialog::reject();
}

} // namespace pkunzip
