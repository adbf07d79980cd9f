/*
 * Holds the single registered menu builder in a function-local static, and populate runs it when
 * one is set.
 */
#include "platform/ApplicationMenu.h"

namespace {
ApplicationMenu::Builder &builder()
{
    static ApplicationMenu::Builder b;
    return b;
}
} // namespace

void ApplicationMenu::setBuilder(Builder b) { builder() = std::move(b); }

void ApplicationMenu::populate(QMenuBar *bar, QWidget *window)
{
    if (builder())
        builder()(bar, window);
}
