/*
 * Describes the main window's menu bar, the grid's popup menu and the tool bar as constant tables
 * that the window's building code reads. Each entry pairs a pointer to a TForm1 member with its
 * object name and, for actions, a caption, a click handler, an optional shortcut and an optional
 * image file. Entries with no caption are separators, as MenuItem defines them. Each table is
 * built on the first call and the same vector is returned on every later call. Several entries
 * share one handler, so changing a handler changes every menu item and button that names it.
 */
#include "ui/main_menus.h"

namespace t7 {

// The menu bar's menus, then the grid's popup menu.
const std::vector<TForm1::MenuSpec>& TForm1::menuSpecs()
{
    // A function-local static, so the table is built once, on first use. Entries that give only a
    // member and a name keep MenuItem's defaults: no caption, handler, shortcut or image. Some
    // handlers are shared. Вид's four actions call the popup's N23Click, N17Click, N18Click and
    // N19Click. Правка's N34 calls the popup's N21Click, and Сервис's N36 calls N15Click. The
    // popup's last two entries name the same Undo1 and Redo1 members as Правка, with no caption or
    // handler of their own. The Recent1–Recent5 captions are the digits 1 to 5, exactly as written
    // here.
    static const std::vector<MenuSpec> specs = {
        {&TForm1::N1,
         "N1",
         u"Файл",
         {{&TForm1::N2, "N2", u"Создать", &TForm1::N2Click, Qt::CTRL | Qt::Key_N, "new.png"},
          {&TForm1::N3, "N3", u"Открыть", &TForm1::N3Click, Qt::CTRL | Qt::Key_O, "open.png"},
          {&TForm1::N4, "N4", u"Дополнить", &TForm1::N4Click},
          {&TForm1::N5, "N5", u"Сохранить", &TForm1::N5Click, Qt::CTRL | Qt::Key_S, "save.png"},
          {&TForm1::N7, "N7", u"Закрыть", &TForm1::N7Click},
          {&TForm1::N6, "N6"},
          {&TForm1::N8, "N8", u"Предварительный просмотр", &TForm1::N8Click, {}, "preview.png"},
          {&TForm1::N9, "N9", u"Печать", &TForm1::N9Click, Qt::CTRL | Qt::Key_P, "print.png"},
          {&TForm1::SavePdf1, "SavePdf1", u"Сохранить отчет в PDF…", &TForm1::SavePdf1Click},
          {&TForm1::Protocol1, "Protocol1", u"Протокол испытаний…", &TForm1::Protocol1Click},
          {&TForm1::N10, "N10"},
          {&TForm1::Recent1, "Recent1", u"1", &TForm1::Recent1Click},
          {&TForm1::Recent2, "Recent2", u"2", &TForm1::Recent2Click},
          {&TForm1::Recent3, "Recent3", u"3", &TForm1::Recent3Click},
          {&TForm1::Recent4, "Recent4", u"4", &TForm1::Recent4Click},
          {&TForm1::Recent5, "Recent5", u"5", &TForm1::Recent5Click},
          {&TForm1::N42, "N42"},
          {&TForm1::N11, "N11", u"Выход", &TForm1::N11Click}}},
        {&TForm1::N12,
         "N12",
         u"Вид",
         {{&TForm1::N27, "N27", u"Выровнять столбцы", &TForm1::N23Click},
          {&TForm1::N28, "N28"},
          {&TForm1::N29, "N29", u"Задать цвет", &TForm1::N17Click},
          {&TForm1::N30, "N30", u"Убрать цвет", &TForm1::N18Click},
          {&TForm1::N31, "N31", u"Убрать все цвета", &TForm1::N19Click},
          {&TForm1::N32, "N32"},
          {&TForm1::N33, "N33", u"Убрать сортировку", &TForm1::N33Click}}},
        {&TForm1::N13,
         "N13",
         u"Правка",
         {{&TForm1::Undo1, "Undo1", u"Отменить", &TForm1::Undo1Click, Qt::CTRL | Qt::Key_Z},
          {&TForm1::Redo1, "Redo1", u"Вернуть", &TForm1::Redo1Click, Qt::CTRL | Qt::Key_Y},
          {&TForm1::N39, "N39"},
          {&TForm1::N34, "N34", u"Удалить строки", &TForm1::N21Click, {}, "delete.png"}}},
        {&TForm1::N35,
         "N35",
         u"Сервис",
         {{&TForm1::Excel1, "Excel1", u"Экспорт в Excel", &TForm1::Excel1Click},
          {&TForm1::N37, "N37", u"Перенумеровать строки", &TForm1::N37Click},
          {&TForm1::N36, "N36", u"Построить график", &TForm1::N15Click},
          {&TForm1::Ports1, "Ports1", u"Порты…", &TForm1::Ports1Click},
          {&TForm1::N41, "N41"},
          {&TForm1::Series1, "Series1", u"Серии…", &TForm1::Series1Click},
          {&TForm1::Curves1, "Curves1", u"Градуировочные зависимости…", &TForm1::Curves1Click},
          {&TForm1::LabDetails1, "LabDetails1", u"Реквизиты лаборатории…",
           &TForm1::LabDetails1Click},
          {&TForm1::Archive1, "Archive1", u"Архив лаборатории…", &TForm1::Archive1Click},
          {&TForm1::ArchiveSettings1, "ArchiveSettings1", u"Настройки архива…",
           &TForm1::ArchiveSettings1Click},
          {&TForm1::AskReason1, "AskReason1", u"Спрашивать причину удаления",
           &TForm1::AskReason1Click}}},
        {&TForm1::N14,
         "N14",
         u"Справка",
         {{&TForm1::N24, "N24", u"Помощь", &TForm1::N24Click, QKeyCombination(Qt::Key_F1),
           "help.png"},
          {&TForm1::N25, "N25"},
          {&TForm1::N26, "N26", u"О программе", &TForm1::N26Click}}},
        {&TForm1::PopupMenu1,
         "PopupMenu1",
         nullptr,
         {{&TForm1::N15, "N15", u"График", &TForm1::N15Click},
          {&TForm1::N22, "N22", u"Печать", &TForm1::N22Click},
          {&TForm1::N16, "N16"},
          {&TForm1::N17, "N17", u"Задать цвет", &TForm1::N17Click},
          {&TForm1::N18, "N18", u"Убрать цвет", &TForm1::N18Click},
          {&TForm1::N19, "N19", u"Убрать все цвета", &TForm1::N19Click},
          {&TForm1::N38, "N38"},
          {&TForm1::N23, "N23", u"Выровнять столбцы", &TForm1::N23Click},
          {&TForm1::N20, "N20"},
          {&TForm1::N21, "N21", u"Удалить", &TForm1::N21Click},
          {&TForm1::N40, "N40"},
          {&TForm1::Undo1, "Undo1"},
          {&TForm1::Redo1, "Redo1"}}},
    };
    // The static lives until the program exits, so callers may keep the returned reference.
    return specs;
}

// The tool bar's buttons, built once like the menus. Five of them call the Файл menu's handlers
// (N2Click, N3Click, N5Click, N8Click, N9Click) and use the same images as those items. The sixth
// has its own ToolButton6Click, although it uses the same help.png image as Справка's N24.
const std::vector<TForm1::ButtonSpec>& TForm1::buttonSpecs()
{
    static const std::vector<ButtonSpec> specs = {
        {&TForm1::ToolButton1, "ToolButton1", "new.png", &TForm1::N2Click},
        {&TForm1::ToolButton2, "ToolButton2", "open.png", &TForm1::N3Click},
        {&TForm1::ToolButton3, "ToolButton3", "save.png", &TForm1::N5Click},
        {&TForm1::ToolButton4, "ToolButton4", "preview.png", &TForm1::N8Click},
        {&TForm1::ToolButton5, "ToolButton5", "print.png", &TForm1::N9Click},
        {&TForm1::ToolButton6, "ToolButton6", "help.png", &TForm1::ToolButton6Click},
    };
    return specs;
}

} // namespace t7
