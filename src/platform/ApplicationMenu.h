#pragma once
// Linux has no menu bar without a window, so the application's own menu items (About, Preferences,
// "Software Update…", the user guide, links, Quit) live in the menu bar of every window that has one.
// The application registers one builder at start-up; each window calls populate() on its menu bar once
// it has added its own menus. Without a builder nothing is added (tests, tools).
//
// Main thread only.

#include <functional>

class QMenuBar;
class QWidget;

class ApplicationMenu
{
public:
    ApplicationMenu() = delete;

    // bar: the window's menu bar, already holding the window's own menus; window: that window.
    using Builder = std::function<void(QMenuBar *bar, QWidget *window)>;

    static void setBuilder(Builder builder);
    static void populate(QMenuBar *bar, QWidget *window);
};
