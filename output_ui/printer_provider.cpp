/*
 * Supplies the real printing backend: a provider that keeps one high-resolution QPrinter for its
 * whole life and hands it out after Qt's print dialog. It also supplies the PDF save-dialog spec
 * used when there is nothing to print on.
 */
#include "output_ui/printer_provider.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace t7 {

namespace {

class SystemPrinters : public PrinterProvider
{
public:
    bool hasPrinter() override { return !QPrinterInfo::availablePrinterNames().isEmpty(); }
    QPrinter* choosePrinter(QWidget* parent, int pageCount) override
    {
        // The QPrinter lives on between dialogs, so copies, collation and range are reset here
        // each time. Otherwise the last run's choices would come preselected.
        m_printer.setCopyCount(1);
        m_printer.setCollateCopies(true);
        m_printer.setPrintRange(QPrinter::AllPages);
        m_printer.setFromTo(0, 0);
        QPrintDialog dialog(&m_printer, parent);
        // The dialog's page range is bounded by the report's page count, with at least 1 so an
        // empty report still gives a valid range.
        dialog.setMinMax(1, std::max(1, pageCount));
        return dialog.exec() == QDialog::Accepted ? &m_printer : nullptr;
    }
    QPrinter* currentPrinter() override { return &m_printer; }

private:
    QPrinter m_printer{QPrinter::HighResolution};
};

} // namespace

FileDialogSpec pdfDialog(const QString& folder)
{
    return saveDialog(QStringLiteral("Файлы PDF|*.pdf"), QStringLiteral("pdf"), folder);
}

std::unique_ptr<PrinterProvider> systemPrinters()
{
    return std::make_unique<SystemPrinters>();
}

} // namespace t7
