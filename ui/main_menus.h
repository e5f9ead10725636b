#pragma once

// The window's menus and tool bar as tables (main_menus.cpp), read where they are built.

#include "ui/main.h"

#include <QKeyCombination>

#include <vector>

namespace t7 {

// One item of a menu: an action, or a separator where there is no caption.
struct TForm1::MenuItem
{
    QAction* TForm1::*member;
    const char* name;
    const char16_t* caption = nullptr;
    void (TForm1::*handler)() = nullptr;
    QKeyCombination shortcut = {};
    const char* image = nullptr;
};

struct TForm1::MenuSpec
{
    QMenu* TForm1::*member;
    const char* name;
    const char16_t* caption; // none for the popup menu
    std::vector<MenuItem> items;
};

struct TForm1::ButtonSpec
{
    QToolButton* TForm1::*member;
    const char* name;
    const char* image;
    void (TForm1::*handler)();
};

} // namespace t7
