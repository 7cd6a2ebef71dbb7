#include "handheld/ostrel_ce_app.h"

// The application object exists before main() runs, as the dialog framework expects.
ostrel::COstrelCeApp theApp;

int main(int argc, char** argv) { return ostrel::ui::WinMain(argc, argv); }
