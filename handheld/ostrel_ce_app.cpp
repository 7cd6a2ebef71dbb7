#include "handheld/ostrel_ce_app.h"

#include "handheld/ostrel_ce_dlg.h"
#include "handheld/single_instance.h"

#include <QCoreApplication>

namespace ostrel {

bool COstrelCeApp::InitInstance() {
    // The one-copy rule comes before anything is shown: a second start only asks the running
    // copy to come to the front. The key follows the executable's name, as the application name
    // does.
    SingleInstance instance(SingleInstance::keyFor(QCoreApplication::applicationName()));
    if (!instance.claim()) return false;

    COstrelCeDlg dlg;
    SetMainWnd(&dlg);
    QObject::connect(&instance, &SingleInstance::activationRequested, &dlg, &COstrelCeDlg::BringToFront);
    dlg.DoModal();
    SetMainWnd(nullptr);
    return false;
}

}  // namespace ostrel
