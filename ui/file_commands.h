#pragma once

#include "common/prompts.h"
#include "data/data_file.h"
#include "device/exchange.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace t7 {

class FileView;

// What the receive window came back with: its result and the device image the conversion
// reads.
struct Received
{
    ModalResult result = mrCancel;
    QByteArrayView image;
    // Where it came from and the instrument's identity, for the lab archive.
    QString port;
    QString deviceType;
    QString version;
};

// The commands of the "Файл" menu that create, open, extend, save and close a data file:
// the dialogs, questions and messages around the data file's own commands. The window
// follows the file's state through the file's signals.
class DataFileCommands
{
public:
    DataFileCommands(FileView& form, DataFile& file, Prompts& prompts);

    // Shows the receive window modally; the shell brings the real one.
    std::function<Received()> receive = [] { return Received{}; };
    // Hears every transfer the receive window brought (the lab archive keeps it).
    std::function<void(const Received&)> transferred = [](const Received&) {};

    bool TableOpen() const { return m_file.isOpen(); }
    bool TableModified() const { return m_file.isModified(); }
    // The folder of the last file opened; kept in the settings.
    QString WorkingFolder;
    // The folder the file dialogs start in; set once at start-up.
    QString DialogFolder;

    void N2Click(); // New
    void N3Click(); // Open
    void N4Click(); // Append
    void N5Click() { Save_DB(); }
    void N7Click() { Close_DB(); }

    void Create_DB(const QString& path, QByteArrayView image);
    // False when the file was refused; the operator has been told.
    bool Open_DB(const QString& path);
    // Opens a file the operator chose (in the open dialog, or dropped on the window): the
    // open file is closed first, with its save question, and the folder becomes the
    // working folder.
    void openChosen(const QString& path);
    void Append_DB(QByteArrayView image);
    void Save_DB();
    // Asks whether to save unsaved edits, keeps the grid's layout and closes the file.
    void Close_DB();

    static QString layoutValueName() { return QStringLiteral("Table_1"); }

private:
    FileView& m_form;
    DataFile& m_file;
    Prompts& m_prompts;
};

// "test - ТЕСКАР-7" for the file C:\data\test.db.
QString fileCaption(const QString& path);

} // namespace t7
