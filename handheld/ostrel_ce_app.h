// The handheld program's application object: it lets one copy of the program run per user and
// runs the dialog; the program ends with the dialog.
#pragma once

#include "ui/application.h"

namespace ostrel {

class COstrelCeApp : public ui::WinApp {
public:
    bool InitInstance() override;
};

}  // namespace ostrel
