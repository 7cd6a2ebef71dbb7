#include "desktop/ostrel_app.h"

// The one application object, constructed before main() runs.
COstrelApp theApp;

int main(int argc, char** argv) { return ostrel::ui::WinMain(argc, argv); }
