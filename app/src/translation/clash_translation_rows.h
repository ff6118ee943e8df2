#pragma once

#include <QList>
#include <QString>

// One text in both languages.
struct TranslationRow
{
    QString key;
    QString english;
    QString chinese;
};

// The texts of the screens, toasts, dialogs and tray.
const QList<TranslationRow>& screenTextRows();
