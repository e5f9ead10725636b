/*
 * Builds the small fixed-size selection window that lists series numbers taken from the table's N
 * column and keeps the one typed or chosen as SelectedSeries. Showing the window centres it, fills
 * the list through FormShow and puts the focus in the editable list. Enter in the list or its line
 * edit is sent by the event filter to Button1, whose click ends the dialog. FormCreate leaves the
 * two hidden check boxes unticked, and the constructor calls it only after they exist.
 */
#include "output_ui/param_graf.h"

#include "common/guard.h"
#include "common/named.h"
#include "data/dbf/table.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace t7 {

TForm4::TForm4(dbf::Table& table, Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_table(table), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Построение графиков"));
    setFixedSize(210, 82);
    // The title bar of so narrow a window cuts the caption; it is said in full here.
    setToolTip(windowTitle());

    GroupBox1 = named(new QGroupBox(QStringLiteral("Выберете графики"), this), "GroupBox1");
    QFont font = GroupBox1->font();
    font.setPixelSize(13);
    GroupBox1->setFont(font);
    GroupBox1->setGeometry(0, 0, 210, 82);
    Label1 = named(new QLabel(QStringLiteral("Серия"), GroupBox1), "Label1");
    Label1->setGeometry(12, 24, 44, 22);
    ComboBox1 = named(new QComboBox(GroupBox1), "ComboBox1");
    ComboBox1->setEditable(true);
    // NoInsert: Button1Click reads a typed number straight from the edit text, and the number is
    // never added to the list.
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->setGeometry(60, 22, 138, 24);
    Button1 = named(new QPushButton(QStringLiteral("Построить"), GroupBox1), "Button1");
    Button1->setGeometry(60, 51, 100, 25);
    Button1->setDefault(true);
    CheckBox6 = named(new QCheckBox(QStringLiteral("W, %"), GroupBox1), "CheckBox6");
    CheckBox7 = named(new QCheckBox(QStringLiteral("T, C"), GroupBox1), "CheckBox7");
    // Never shown, so they stay as FormCreate leaves them; the chart window reads them to decide
    // which series get a legend entry.
    CheckBox6->setVisible(false);
    CheckBox7->setVisible(false);
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { Button1Click(); }); });
    // Both the list and its line edit are watched, since a key press reaches whichever of them has
    // the focus.
    ComboBox1->installEventFilter(this);
    ComboBox1->lineEdit()->installEventFilter(this);
    FormCreate();
}

bool TForm4::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Only while the button is enabled; otherwise the key goes on to the default handling.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && Button1->isEnabled()) {
            Button1->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TForm4::FormCreate()
{
    CheckBox6->setChecked(false);
    CheckBox7->setChecked(false);
    CheckBox7->setText(QStringLiteral("T, °C"));
}

void TForm4::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Guarded, so an error while reading the table is reported through the prompts and the window
    // still opens.
    guarded(m_prompts, [this] { FormShow(); });
    // A typed series number goes to the series list, in place of the one shown; Enter then
    // draws it.
    ComboBox1->setFocus();
    ComboBox1->lineEdit()->selectAll();
}

// The numbers from the first row's N to the last row's, in the current order; the table is
// left on its last row.
void TForm4::FormShow()
{
    ComboBox1->clear();
    ComboBox1->clearEditText();
    // With no open table or no visible rows the list stays empty, and Button1Click then rejects on
    // the empty text.
    if (!m_table.isOpen() || m_table.visibleCount() == 0)
        return;
    m_table.first();
    // A row whose N is missing reads as 0.
    const int first = m_table.integer(u"N").value_or(0);
    m_table.last();
    const int last = m_table.integer(u"N").value_or(0);
    // Example: N is 3 on the first row and 6 on the last, giving 3, 4, 5, 6; if the last is
    // smaller than the first, the list stays empty.
    if (last >= first) {
        QStringList numbers;
        numbers.reserve(last - first + 1);
        for (int n = first; n <= last; ++n)
            numbers.append(QString::number(n));
        ComboBox1->addItems(numbers);
    }
    if (ComboBox1->count() > 0)
        ComboBox1->setCurrentIndex(0);
}

void TForm4::Button1Click()
{
    SelectedSeries = ComboBox1->currentText();
    // An empty text rejects the dialog; SelectedSeries is overwritten with that empty text all the
    // same.
    done(SelectedSeries.isEmpty() ? QDialog::Rejected : QDialog::Accepted);
}

} // namespace t7
