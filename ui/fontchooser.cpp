#include "ui/fontchooser.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui
{

using settings::storedRgb;

const QList<NamedColor> &FontChooser::standardColors()
{
    static const QList<NamedColor> colors = {
        {QStringLiteral("Black"), storedRgb(0, 0, 0)},
        {QStringLiteral("Maroon"), storedRgb(128, 0, 0)},
        {QStringLiteral("Green"), storedRgb(0, 128, 0)},
        {QStringLiteral("Olive"), storedRgb(128, 128, 0)},
        {QStringLiteral("Navy"), storedRgb(0, 0, 128)},
        {QStringLiteral("Purple"), storedRgb(128, 0, 128)},
        {QStringLiteral("Teal"), storedRgb(0, 128, 128)},
        {QStringLiteral("Gray"), storedRgb(128, 128, 128)},
        {QStringLiteral("Silver"), storedRgb(192, 192, 192)},
        {QStringLiteral("Red"), storedRgb(255, 0, 0)},
        {QStringLiteral("Lime"), storedRgb(0, 255, 0)},
        {QStringLiteral("Yellow"), storedRgb(255, 255, 0)},
        {QStringLiteral("Blue"), storedRgb(0, 0, 255)},
        {QStringLiteral("Fuchsia"), storedRgb(255, 0, 255)},
        {QStringLiteral("Aqua"), storedRgb(0, 255, 255)},
        {QStringLiteral("White"), storedRgb(255, 255, 255)},
    };
    return colors;
}

namespace
{

QPixmap swatch(settings::StoredColor color, const QPalette &palette)
{
    QPixmap pixmap(16, 12);
    pixmap.fill(resolveColor(color, palette));
    return pixmap;
}

// The face and style the journal is drawn in. A face this system lacks (the
// design's "MS Sans Serif" everywhere but on Windows) is drawn in the one the
// font configuration puts in its place; given to the pane unresolved, the
// pane would fall back on the first face of its list or the desktop's, with
// whatever style that face offers first.
QFont drawnFont(const QFont &font)
{
    const QFontInfo info(font);
    QFont drawn = font;
    drawn.setFamily(info.family());
    drawn.setStyleName(info.styleName());
    return drawn;
}

} // namespace

FontChooser::FontChooser(const JournalFont &current, QWidget *parent)
    : QDialog(parent), m_fontPane(new QFontDialog(drawnFont(current.font), this)),
      m_colorList(new QComboBox(this)), m_openedOn(current.font)
{
    setWindowTitle(tr("Font"));
    m_fontPane->setOptions(QFontDialog::NoButtons | QFontDialog::DontUseNativeDialog);
    m_fontPane->setWindowFlags(Qt::Widget);
    m_fontPane->setCurrentFont(drawnFont(current.font));
    m_shownOnOpening = m_fontPane->currentFont();
    // The font pane is itself a dialog: Esc or Enter in one of its controls
    // would close the pane alone and leave an empty frame behind. Its lists
    // take Enter through a filter of the pane's own, so this filter goes on
    // every control too, where it runs before that one.
    m_fontPane->installEventFilter(this);
    for (QWidget *control : m_fontPane->findChildren<QWidget *>())
        control->installEventFilter(this);
    // The pane is a dialog of its own and brings a resize grip, which would
    // sit in the middle of this dialog.
    m_fontPane->setSizeGripEnabled(false);
    m_chosenStyle = m_shownOnOpening;
    m_shownFamily = m_shownOnOpening.family();
    connect(m_fontPane, &QFontDialog::currentFontChanged, this, &FontChooser::fontChanged);

    // A colour that is none of the sixteen (the window-text colour at first)
    // is offered as it is, so OK without touching the list keeps it.
    int currentIndex = -1;
    for (const NamedColor &c : standardColors()) {
        if (c.color == current.color)
            currentIndex = m_colorList->count();
        m_colorList->addItem(swatch(c.color, palette()), c.name, c.color);
    }
    if (currentIndex < 0) {
        m_colorList->insertItem(0, swatch(current.color, palette()),
                                settings::isSystemColor(current.color) ? tr("Window Text")
                                                                       : tr("Custom"),
                                current.color);
        currentIndex = 0;
    }
    m_colorList->setCurrentIndex(currentIndex);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *colorRow = new QFormLayout;
    colorRow->addRow(tr("&Color:"), m_colorList);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_fontPane);
    layout->addLayout(colorRow);
    layout->addWidget(buttons);
    connect(m_colorList, &QComboBox::currentIndexChanged, this, &FontChooser::showColorInSample);
    showColorInSample();
    // The face list has the focus, so typing a face's name or Enter works at once.
    if (QListView *faces = m_fontPane->findChild<QListView *>())
        faces->setFocus();
    // Small enough to stand beside the main window on a 1366 x 768 screen.
    resize(sizeHint().boundedTo(QSize(600, 480)));
}

// The sample text shows the colour chosen in the list.
void FontChooser::showColorInSample()
{
    const QColor color =
        resolveColor(m_colorList->currentData().value<settings::StoredColor>(), palette());
    for (QLineEdit *edit : m_fontPane->findChildren<QLineEdit *>()) {
        if (edit->alignment() != Qt::AlignCenter)
            continue; // the face, style and size fields; only the sample is centred
        QPalette pal = edit->palette();
        pal.setColor(QPalette::Text, color);
        edit->setPalette(pal);
    }
}

// Walking the family list (typing a family's name walks it through others)
// passes families that lack the chosen style, and the pane would then keep
// theirs. The style the user chose comes back wherever the family has it.
void FontChooser::fontChanged(const QFont &font)
{
    if (font.family() == m_shownFamily) {
        m_chosenStyle = font; // the user chose a style or a size
        return;
    }
    m_shownFamily = font.family();
    if (font.weight() == m_chosenStyle.weight() && font.italic() == m_chosenStyle.italic())
        return;
    for (const QString &style : QFontDatabase::styles(font.family())) {
        const QFont candidate = QFontDatabase::font(font.family(), style, font.pointSize());
        if (candidate.weight() != m_chosenStyle.weight() ||
            candidate.italic() != m_chosenStyle.italic())
            continue;
        QFont kept = font;
        kept.setWeight(candidate.weight());
        kept.setItalic(candidate.italic());
        kept.setStyleName(style);
        const QFont chosen = m_chosenStyle;
        m_fontPane->setCurrentFont(kept);
        m_chosenStyle = chosen;
        return;
    }
}

// Esc and Enter from any control of the font pane act on the whole dialog.
bool FontChooser::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier) {
            switch (key->key()) {
            case Qt::Key_Escape:
                reject();
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                accept();
                return true;
            default:
                break;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

JournalFont FontChooser::selectedFont() const
{
    // Untouched, the font stays as it was, face name included: OK without a
    // change changes nothing, not even a face this system lacks.
    const QFont shown = m_fontPane->currentFont();
    return {shown == m_shownOnOpening ? m_openedOn : shown,
            m_colorList->currentData().value<settings::StoredColor>()};
}

} // namespace ui
