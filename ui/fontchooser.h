#pragma once

#include "ui/journalfont.h"

#include <QDialog>
#include <QFont>
#include <QList>
#include <QObject>

#include <optional>

class QComboBox;
class QFontDialog;

namespace ui
{

// A named colour of the font dialog's colour list.
struct NamedColor {
    QString name;
    settings::StoredColor color;
};

// The font dialog's window: Qt's font chooser (face, style, size, strike-out,
// underline) with a colour list of the sixteen standard colours. QFontDialog
// has no colour list, so this dialog composes one beside it.
class FontChooser : public QDialog
{
    Q_OBJECT
public:
    explicit FontChooser(const JournalFont &current, QWidget *parent = nullptr);

    JournalFont selectedFont() const;
    QFontDialog *fontPane() const { return m_fontPane; }
    QComboBox *colorList() const { return m_colorList; }

    // Black, Maroon, Green, Olive, Navy, Purple, Teal, Gray, Silver, Red, Lime,
    // Yellow, Blue, Fuchsia, Aqua, White.
    static const QList<NamedColor> &standardColors();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showColorInSample();
    void fontChanged(const QFont &font);

    QFontDialog *m_fontPane;
    QComboBox *m_colorList;
    QFont m_openedOn;       // the font the dialog was opened for, as stored
    QFont m_shownOnOpening; // what the pane showed for it: the font it is drawn in
    QFont m_chosenStyle;    // the style (weight, slant) the user chose last
    QString m_shownFamily;  // the family the pane shows
};

} // namespace ui
