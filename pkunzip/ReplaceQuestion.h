// The question asked when a file of the archive exists already in the destination.
#pragma once

#include "Expander.h"

#include <QDialog>

class QCheckBox;

namespace pkunzip {

/**
 * "Replace", "Keep", "Keep Both" (the new file as "name (2).ext"), each also for all remaining files,
 * and "Cancel" for the whole run. Esc and the close box keep this one file, whatever the check box says.
 */
class ReplaceQuestion : public QDialog {
    Q_OBJECT

public:
    ReplaceQuestion(const QString &path, const QString &folder, QWidget *parent = nullptr);

    /** Shows the question and waits for the answer. */
    ReplaceChoice ask();

    void reject() override;

private:
    void answer(ReplaceAnswer a);

    QCheckBox *m_forAll = nullptr;
    ReplaceChoice m_choice;
};

} // namespace pkunzip
