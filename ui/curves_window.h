#pragma once

#include "archive/archive.h"
#include "data/calibration.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QChartView;
class QComboBox;
class QDateEdit;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace t7 {

class ArchiveAsker;
class Prompts;

// "Сервис → Градуировочные зависимости…": the lab's calibration curves in the archive. A curve
// shows with its pairs, the line fitted to them, the pairs the fit left out (marked, never
// deleted) and whether the lab's limits find it usable; an edit is kept as a new version.
// The archive is read and written by the window's archive reader, on its thread; the answers
// come by signal.
class CurvesWindow : public QDialog
{
    Q_OBJECT

public:
    CurvesWindow(Prompts& prompts, QWidget* parent = nullptr);
    ~CurvesWindow() override;

    // Its questions to the lab archive; where that is, the wiring tells it.
    ArchiveAsker& asker() const { return *m_asker; }
    // The folder the CSV's dialog starts in.
    std::function<QString()> dialogFolder = [] { return QString(); };

    // Reads the list of curves again.
    void reload();
    // The curve as the form holds it now, and what its pairs make of it.
    Calibration edited() const;
    const CalibrationFit& fit() const { return m_fit; }
    // Reads pairs from a CSV file into the form.
    void importPairs(const QString& path);
    // Keeps the form's curve as the next version of its name.
    void storeVersion();

    QListWidget* curveList() const { return m_list; }
    QTableWidget* pairsTable() const { return m_pairs; }
    QLineEdit* nameEdit() const { return m_name; }
    QLabel* figuresLabel() const { return m_figures; }
    QLabel* statusLabel() const { return m_status; }
    QChartView* chartView() const { return m_chart; }

signals:
    // The archive answered (a list, a curve, a version kept).
    void answered();

private:
    void showCurve(const Calibration& curve);
    void evaluateForm();
    void draw();
    Prompts& m_prompts;
    ArchiveAsker* m_asker;
    CalibrationFit m_fit;
    bool m_filling = false;

    QListWidget* m_list;
    QLineEdit* m_name;
    QLineEdit* m_unit;
    QLineEdit* m_method;
    QLineEdit* m_serial;
    QComboBox* m_column;
    QCheckBox* m_expires;
    QDateEdit* m_validUntil;
    QLineEdit* m_minR;
    QLineEdit* m_maxRelative;
    QLineEdit* m_minimum;
    QTableWidget* m_pairs;
    QLabel* m_figures;
    QLabel* m_status;
    QChartView* m_chart;
    QPushButton* m_store;
};

} // namespace t7
