#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace t7 {

enum class Icon { None, Information, Warning, Error, Question };

enum class Answer { Ok, Yes, No, Cancel };

struct FileDialogSpec
{
    QString filter;        // in the form "Файлы данных|*.db"
    QString defaultSuffix; // without the dot: "db"
    QString folder;        // initial folder
    QString fileName;      // the name first offered in it, if any
    bool confirmOverwrite = false;
};

// A save dialog for one or more kinds of file that asks before it replaces a file.
inline FileDialogSpec saveDialog(const QString& filter, const QString& suffix,
                                 const QString& folder)
{
    FileDialogSpec spec;
    spec.filter = filter;
    spec.defaultSuffix = suffix;
    spec.folder = folder;
    spec.confirmOverwrite = true;
    return spec;
}

// Every message box, question, file dialog and colour dialog goes through here, so that
// tests can answer them from a script.
class Prompts
{
public:
    virtual ~Prompts() = default;

    // A message with one OK button.
    virtual void message(const QString& text, const QString& caption, Icon icon) = 0;
    // A question with the buttons Yes and No.
    virtual Answer question(const QString& text, const QString& caption, Icon icon) = 0;
    // The chosen file, or an empty text when cancelled.
    virtual QString saveFileName(const FileDialogSpec& spec) = 0;
    virtual QString openFileName(const FileDialogSpec& spec) = 0;
    // Colours are 0x00BBGGRR; nothing when cancelled.
    virtual std::optional<quint32> chooseColor(quint32 initial) = 0;
    // A line of text the operator types; nothing when cancelled.
    virtual std::optional<QString> askText(const QString& label, const QString& caption) = 0;
};

} // namespace t7
