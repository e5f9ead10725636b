/*
 * Shows the receive window and acts as the exchange's host on the window side. Status, device
 * fields, record count and progress go to its labels and bar, and errors go to the prompts. The
 * exchange's finish closes the dialog with that result. The exchange starts when the dialog is
 * first shown and is told when it closes; the cancel button and Escape both cancel it, and a
 * failed port open appears in the status line.
 */
#include "device/receive.h"

#include "common/guard.h"
#include "common/named.h"
#include "common/product.h"

#include <algorithm>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>

namespace t7 {

TForm2::TForm2(Prompts& prompts, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowMinimizeButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      PortLink(this, prompts), m_prompts(prompts)
{
    setObjectName(QStringLiteral("Form2"));
    setModal(true);
    setFixedSize(490, 245);
    setWindowTitle(QStringLiteral("Прием данных"));

    StaticText2 =
        named(new QLabel(QStringLiteral("Ожидание готовности прибора ..."), this), "StaticText2");
    QFont bold = StaticText2->font();
    bold.setBold(true);
    bold.setPixelSize(16);
    StaticText2->setFont(bold);
    StaticText2->setAlignment(Qt::AlignCenter);
    StaticText2->setGeometry(104, 12, 288, 24);

    ProgressBar1 = named(new QProgressBar(this), "ProgressBar1");
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setGeometry(20, 57, 453, 17);

    GroupBox1 = named(new QGroupBox(QStringLiteral("Информация"), this), "GroupBox1");
    QFont groupFont = GroupBox1->font();
    groupFont.setPixelSize(13);
    GroupBox1->setFont(groupFont);
    GroupBox1->setGeometry(20, 100, 453, 101);
    StaticText4 = named(new QLabel(QStringLiteral("Тип прибора:"), GroupBox1), "StaticText4");
    StaticText4->move(20, 24);
    StaticText5 = named(new QLabel(GroupBox1), "StaticText5");
    StaticText5->setGeometry(124, 24, 300, 17);
    StaticText3 = named(new QLabel(QStringLiteral("Версия ПО:"), GroupBox1), "StaticText3");
    StaticText3->move(20, 48);
    StaticText1 = named(new QLabel(GroupBox1), "StaticText1");
    StaticText1->setGeometry(124, 48, 300, 17);
    StaticText6 =
        named(new QLabel(QStringLiteral("Количество записей:"), GroupBox1), "StaticText6");
    StaticText6->move(20, 72);
    StaticText7 = named(new QLabel(GroupBox1), "StaticText7");
    StaticText7->setGeometry(164, 72, 260, 17);
    // Each value stands in its column, clear of its caption however wide the font draws it.
    for (auto [caption, value] :
         {std::pair{StaticText4, StaticText5}, std::pair{StaticText3, StaticText1},
          std::pair{StaticText6, StaticText7}}) {
        caption->adjustSize();
        const int left = std::max(value->x(), caption->geometry().right() + 8);
        // For example, a caption ending at 130 moves a value placed at 124 to 138, which then
        // takes 453 − 138 − 8 = 307 pixels.
        value->setGeometry(left, value->y(), GroupBox1->width() - left - 8, value->height());
    }

    Button1 = named(new QPushButton(QStringLiteral("Отмена"), this), "Button1");
    Button1->setGeometry(412, 216, 75, 25);
    // Without auto default, pressing Enter does not cancel the exchange through this button.
    Button1->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this,
            [this] { guarded(m_prompts, [this] { Button1Click(); }); });

    CheckBox1 = named(new QCheckBox(QStringLiteral("Сохранить двоичный файл"), this), "CheckBox1");
    CheckBox1->setGeometry(20, 220, 201, 17);

    FormCreate();
}

void TForm2::FormCreate()
{
    // The dump option is hidden, and FormShow clears it on every opening.
    CheckBox1->hide();
}

void TForm2::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events, such as the system restoring the window, and repeated shows are
    // ignored, so the exchange starts once per opening; FormClose clears m_shown.
    if (event->spontaneous() || m_shown)
        return;
    m_shown = true;
    guarded(m_prompts, [this] { FormShow(); });
}

void TForm2::FormShow()
{
    // Saved here and restored by FormClose.
    m_savedTitle = applicationTitle();
    CheckBox1->setChecked(false);
    exchange().show();
}

void TForm2::Button1Click()
{
    // cancel does nothing unless the exchange is active; otherwise it finishes the exchange, which
    // closes the dialog.
    exchange().cancel();
}

void TForm2::reject()
{
    // Escape works like "Отмена"; there is no close box.
    guarded(m_prompts, [this] { Button1Click(); });
}

void TForm2::done(int result)
{
    QDialog::done(result);
    FormClose();
}

void TForm2::FormClose()
{
    m_shown = false;
    setApplicationTitle(m_savedTitle);
    // Sets the exchange to Idle and stops its timers; reached from Exchange::finish, this runs
    // before that call returns.
    exchange().closed();
    closePort();
}

void TForm2::setStatus(const QString& text)
{
    // Cleared first and set again only if this text gets cut.
    StaticText2->setToolTip(QString());
    StaticText2->setText(text);
    StaticText2->setWordWrap(false);
    StaticText2->adjustSize();
    // A text that fits within 10 pixels of each edge stays one centred line at the top.
    if (StaticText2->width() <= width() - 20) {
        StaticText2->move((width() - StaticText2->width()) / 2, 12);
        return;
    }
    // A long report (a port that cannot be opened) wraps in the room above the progress bar;
    // what does not fit there is cut off, and the whole text is the tooltip.
    const QRect room(10, 2, width() - 20, ProgressBar1->y() - 4);
    StaticText2->setWordWrap(true);
    StaticText2->setGeometry(room);
    // A device path is one long word: it may break after its slashes, dashes and underscores.
    QString shown = text;
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('-'), QLatin1Char('_')})
        shown.replace(c, c + QStringLiteral("\u200B"));
    StaticText2->setText(shown);
    // Cuts from the end at the later of the last space or break point, which is itself dropped, or
    // by one character when there is none, until the wrapped text fits.
    while (StaticText2->heightForWidth(room.width()) > room.height() && shown.size() > 1) {
        const qsizetype space =
            std::max(shown.lastIndexOf(QLatin1Char(' ')), shown.lastIndexOf(QChar(0x200B)));
        shown.truncate(space > 0 ? space : shown.size() - 1);
        StaticText2->setText(shown + QStringLiteral("…"));
    }
    // The label differs from shown only after the loop has cut it, so an uncut text gets no
    // tooltip.
    if (StaticText2->text() != shown)
        StaticText2->setToolTip(text);
}

void TForm2::setCaption(const QString& text)
{
    setWindowTitle(text);
}

void TForm2::setDeviceType(const QString& text)
{
    StaticText5->setText(text);
}

void TForm2::setVersion(const QString& text)
{
    StaticText1->setText(text);
}

void TForm2::setRecordCount(const QString& text)
{
    StaticText7->setText(text);
}

void TForm2::setProgress(int percent)
{
    ProgressBar1->setValue(percent);
}

void TForm2::showError(const QString& text, const QString& caption)
{
    // While this modal message is open, the exchange's phase is already Finished, so batches and
    // ticks arriving meanwhile are ignored.
    m_prompts.message(text, caption, Icon::Error);
}

void TForm2::finish(ModalResult result)
{
    // The ModalResult value becomes the dialog's result code.
    done(result);
}

bool TForm2::dumpRequested()
{
    return CheckBox1->isChecked();
}

void TForm2::writeDump(qint64 length)
{
    FileDialogSpec spec;
    spec.filter = QStringLiteral("Двоичные файлы|*.bin");
    spec.defaultSuffix = QStringLiteral("bin");
    spec.confirmOverwrite = true;
    const QString path = m_prompts.saveFileName(spec);
    // A cancelled save dialog skips the dump, and the transfer still ends with mrOk.
    if (path.isEmpty())
        return;
    // Writes the first length bytes of the decoded image; a thrown t7::Error makes the exchange
    // abandon with its text.
    WriteDumpFile(path, exchange().image().view().first(length));
}

void TForm2::portOpenFailed(const QString& reason)
{
    // The exchange goes on waiting for an answer; the operator sees why none will come.
    setStatus(QStringLiteral("Порт недоступен: ") + reason);
}

} // namespace t7
