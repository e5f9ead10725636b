/*
 * Shows a prepared report as a column of white pages on grey in a vertical scroll area, with zoom,
 * print and page navigation. PagesView sizes itself to hold every page at the current zoom and
 * paints only the pages that the exposed area touches. PreviewWindow holds it in the scroll area
 * and keeps its current page index, m_page, in step with the scroll bar. Every zoom change goes
 * through setZoom, which notes the current page and scrolls back to that page's top afterwards.
 * While m_fit is set, the zoom follows the viewport's width on show and on resize. Printing is
 * left to the callback passed to setReport.
 */
#include "output_ui/preview_window.h"

#include "output/report/page_painter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace t7 {

namespace {

constexpr int kGap = 12; // pixels between pages and around them

} // namespace

PagesView::PagesView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PagesView"));
    setAutoFillBackground(false);
}

void PagesView::setReport(const report::PreparedReport* report)
{
    m_report = report;
    resizeToPages();
    update();
}

void PagesView::setZoom(double zoom)
{
    m_zoom = zoom;
    resizeToPages();
    update();
}

// Pixels per inch at the current zoom: 96 logical dpi at zoom 1.5 gives 144.
double PagesView::dpi() const
{
    return logicalDpiY() * m_zoom;
}

QSizeF PagesView::pageSize() const
{
    if (!m_report)
        return {};
    // Template units are turned into pixels at the zoomed resolution.
    const double scale = dpi() / report::kUnitsPerInch;
    return {m_report->pageWidth * scale, m_report->pageHeight * scale};
}

int PagesView::pageCount() const
{
    return m_report ? int(m_report->pages.size()) : 0;
}

// paintEvent draws page n at kGap plus this offset, so scrolling to this offset leaves one gap
// above the page.
int PagesView::pageTop(int page) const
{
    return int(std::floor(page * (pageSize().height() + kGap)));
}

void PagesView::resizeToPages()
{
    const QSizeF page = pageSize();
    const int count = m_report ? int(m_report->pages.size()) : 0;
    // The width is one page with a gap on each side; the height is every page followed by a gap,
    // plus the top gap. For example, 3 pages 1000 px high give 3 × 1012 + 12 = 3048.
    resize(int(std::ceil(page.width())) + 2 * kGap,
           int(std::ceil((page.height() + kGap) * count)) + kGap);
}

void PagesView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), QColor(128, 128, 128));
    // The count is reset before the early return, so it reads 0 when there is no report.
    m_pagesDrawn = 0;
    if (!m_report)
        return;
    const QSizeF page = pageSize();
    const double step = page.height() + kGap;
    // Only the pages that the exposed area touches are drawn.
    const int first = std::max(0, int((event->rect().top() - kGap) / step));
    // The last index is clamped to the last page; with no pages it is −1 and the loop does
    // nothing.
    const int last = std::min(int(m_report->pages.size()) - 1, int(event->rect().bottom() / step));
    for (int i = first; i <= last; ++i) {
        const QRectF sheet(kGap, kGap + i * step, page.width(), page.height());
        painter.fillRect(sheet, Qt::white);
        painter.save();
        painter.translate(sheet.topLeft());
        // Each page is drawn in its own coordinates from the sheet's corner; save and restore undo
        // the translation before the next page.
        report::paintPage(painter, m_report->pages[size_t(i)], dpi());
        painter.restore();
        ++m_pagesDrawn;
    }
}

PreviewWindow::PreviewWindow(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PreviewWindow"));
    setWindowTitle(QStringLiteral("Предварительный просмотр"));
    setModal(true);
    resize(1000, 700);

    ZoomButton = new QPushButton(this);
    ZoomButton->setObjectName(QStringLiteral("ZoomButton"));
    PrintButton = new QPushButton(QStringLiteral("Печать"), this);
    PrintButton->setObjectName(QStringLiteral("PrintButton"));
    CloseButton = new QPushButton(QStringLiteral("Закрыть"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    for (QPushButton* button : {ZoomButton, PrintButton, CloseButton})
        button->setAutoDefault(false);

    PageLabel = new QLabel(this);
    PageLabel->setObjectName(QStringLiteral("PageLabel"));

    // No parent is given here; setWidget makes the scroll area hold it.
    m_pages = new PagesView;
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_pages);
    m_scroll->setAlignment(Qt::AlignHCenter);
    m_scroll->setBackgroundRole(QPalette::Dark);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ZoomButton);
    buttons->addWidget(PrintButton);
    buttons->addSpacing(16);
    buttons->addWidget(PageLabel);
    buttons->addStretch();
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(m_scroll);

    connect(ZoomButton, &QPushButton::clicked, this, [this] { nextZoom(); });
    connect(PrintButton, &QPushButton::clicked, this, [this] {
        if (m_print)
            m_print();
    });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
    // A scroll by hand takes the page in sight as the current one. goToPage sets m_moving around
    // its own setValue, so the page it chose is not replaced by the in-sight rounding.
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_moving)
            m_page = pageInSight();
        showPage();
    });
    // Keys that move by pages, wherever the focus is.
    const std::pair<QKeySequence, std::function<int()>> moves[] = {
        {QKeySequence(Qt::Key_PageDown), [this] { return currentPage() + 1; }},
        {QKeySequence(Qt::Key_PageUp), [this] { return currentPage() - 1; }},
        {QKeySequence(Qt::Key_Home), [] { return 0; }},
        {QKeySequence(Qt::CTRL | Qt::Key_Home), [] { return 0; }},
        {QKeySequence(Qt::Key_End), [this] { return m_pages->pageCount() - 1; }},
        {QKeySequence(Qt::CTRL | Qt::Key_End), [this] { return m_pages->pageCount() - 1; }},
    };
    for (const auto& move : moves) {
        auto* shortcut = new QShortcut(move.first, this);
        // The target is copied into the lambda, because the moves array ends with the constructor.
        const std::function<int()> target = move.second;
        connect(shortcut, &QShortcut::activated, this, [this, target] { goToPage(target()); });
    }
    // This is a zoom factor of 1.0, not an index into zooms(); the button shows "Масштаб 100%".
    setZoom(1);
}

const std::vector<double>& PreviewWindow::zooms()
{
    // The cycle starts at 100 %; nextZoom wraps from 0.75 back to 1.0.
    static const std::vector<double> levels = {1.0, 1.5, 2.0, 0.5, 0.75};
    return levels;
}

double PreviewWindow::zoom() const
{
    return m_fit ? m_fitZoom : zooms()[m_zoom];
}

void PreviewWindow::nextZoom()
{
    // The first press after fit mode goes to the level at m_zoom without advancing it.
    if (m_fit)
        m_fit = false;
    else
        m_zoom = (m_zoom + 1) % zooms().size();
    setZoom(zoom());
}

void PreviewWindow::setZoom(double zoom)
{
    const int page = currentPage();
    m_pages->setZoom(zoom);
    ZoomButton->setText(QStringLiteral("Масштаб %1%").arg(int(std::lround(zoom * 100))));
    goToPage(page);
}

void PreviewWindow::fitWidth()
{
    if (!m_fit || !m_pages->pageCount())
        return;
    // The page's width at zoom 1: the width now shown divided by the zoom in use.
    const double atOne = m_pages->pageSize().width() / m_pages->zoom();
    // The room left is the viewport width less both side gaps and one pixel. While the vertical
    // bar is hidden its width is taken off as well, so the fit still holds once the bar appears.
    // Example: 1000 − 24 − 1 − 16 = 959, and a page 800 wide at zoom 1 then fits at about 1.2.
    const int room = m_scroll->viewport()->width() - 2 * kGap - 1 -
                     (m_scroll->verticalScrollBar()->isVisible()
                          ? 0
                          : m_scroll->verticalScrollBar()->sizeHint().width());
    const double fit = std::clamp(double(room) / atOne, 0.25, 4.0);
    // A change under half a percent is not applied, so the view is not resized and scrolled again
    // for nothing.
    if (std::abs(fit - m_fitZoom) < 0.005 && std::abs(m_pages->zoom() - fit) < 0.005)
        return;
    m_fitZoom = fit;
    setZoom(fit);
}

int PreviewWindow::currentPage() const
{
    return m_page;
}

int PreviewWindow::pageInSight() const
{
    const int count = m_pages->pageCount();
    if (count == 0)
        return 0;
    // The page at the top, unless less than half of it is left in sight; at the very end the
    // last page.
    const QScrollBar* bar = m_scroll->verticalScrollBar();
    // At the end of the scroll range the last page counts as current, even when less than half of
    // it is shown.
    if (bar->maximum() > 0 && bar->value() >= bar->maximum())
        return count - 1;
    const double step = m_pages->pageSize().height() + kGap;
    // Example: with a step of 1012 and a scroll value of 600, (600 + 506) / 1012 truncates to page
    // 1.
    return std::clamp(int((bar->value() + step / 2) / step), 0, count - 1);
}

void PreviewWindow::goToPage(int page)
{
    const int count = m_pages->pageCount();
    if (count == 0)
        return;
    m_page = std::clamp(page, 0, count - 1);
    m_moving = true;
    // The scroll bar keeps the value within its range, so the last pages may not reach the top of
    // the view.
    m_scroll->verticalScrollBar()->setValue(m_pages->pageTop(m_page));
    m_moving = false;
    showPage();
}

void PreviewWindow::showPage()
{
    const int count = m_pages->pageCount();
    PageLabel->setText(count ? QStringLiteral("Стр. %1 из %2").arg(currentPage() + 1).arg(count)
                             : QString());
}

void PreviewWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitWidth();
}

void PreviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    fitWidth();
}

void PreviewWindow::setReport(const report::PreparedReport* report, std::function<void()> print)
{
    m_print = std::move(print);
    // Only the pointer is kept, so the report must outlive its display here.
    m_pages->setReport(report);
    // The width is fitted first, so page 0 is scrolled to at the final zoom.
    fitWidth();
    goToPage(0);
}

} // namespace t7
