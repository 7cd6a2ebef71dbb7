// Icon resources of a program, found by their numeric id as on the original platform.
//
// A program keeps icon N as the Qt resource ":/icons/N.ico" (an .ico file may hold several
// sizes; each is used where it fits). Dialog templates name icons by id (ControlKind::Icon), and
// programs set their window icon from the same resource.
#pragma once

#include <QIcon>

namespace ostrel::ui {

// The icon resource `id`, or a null icon when the program has none of that id.
QIcon LoadIcon(int id);

}  // namespace ostrel::ui
