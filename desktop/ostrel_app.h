// COstrelApp: the application object of Ostrel. Its InitInstance() is the whole program: it runs
// the main dialog and ends when the dialog ends.
#pragma once

#include "ui/application.h"

class COstrelApp : public ostrel::ui::WinApp {
public:
    COstrelApp() = default;
    bool InitInstance() override;
};
