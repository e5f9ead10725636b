#pragma once

#include "output/report/prepared_report.h"

#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace t7 {

class PagesView;

// The report preview: modal, with exactly three buttons (zoom, print, close). Pages are drawn
// when they come into sight, so that a report of hundreds of pages opens at once.
class PreviewWindow : public QDialog
{
    Q_OBJECT

public:
    explicit PreviewWindow(QWidget* parent = nullptr);

    // Shows these pages; `print` is what the print button does.
    void setReport(const report::PreparedReport* report, std::function<void()> print);
    // The zoom levels the zoom button steps through after the one the window opens at, which
    // shows a page's full width.
    static const std::vector<double>& zooms();
    double zoom() const;
    bool fitsWidth() const { return m_fit; }
    PagesView* pagesView() const { return m_pages; }

    // The page (0-based) most in sight, and a move to one: PgUp and PgDn, Home and End (with
    // Ctrl too) move by pages from the moment the window opens.
    int currentPage() const;
    void goToPage(int page);

    QPushButton* ZoomButton;
    QPushButton* PrintButton;
    QPushButton* CloseButton;
    // "Стр. 12 из 215"
    QLabel* PageLabel;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void nextZoom();
    void setZoom(double zoom);
    void fitWidth();
    void showPage();
    int pageInSight() const;

    QScrollArea* m_scroll;
    PagesView* m_pages;
    std::function<void()> m_print;
    size_t m_zoom = 0;
    bool m_fit = true;
    int m_page = 0;
    bool m_moving = false; // the window scrolls to a page
    double m_fitZoom = 1;
};

// The pages one below the other, on a grey desk.
class PagesView : public QWidget
{
    Q_OBJECT

public:
    explicit PagesView(QWidget* parent = nullptr);
    void setReport(const report::PreparedReport* report);
    void setZoom(double zoom);
    double zoom() const { return m_zoom; }
    // Pages drawn by the last paint: a preview draws only those in sight.
    int pagesDrawn() const { return m_pagesDrawn; }
    int pageCount() const;
    // Where a page starts, and a page's size, in the view's pixels at this zoom.
    int pageTop(int page) const;
    QSizeF pageSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double dpi() const;
    void resizeToPages();

    const report::PreparedReport* m_report = nullptr;
    double m_zoom = 1;
    int m_pagesDrawn = 0;
};

} // namespace t7
