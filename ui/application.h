// The application object: one per program, constructed as a global before main() runs, whose
// InitInstance() is the program. A dialog program runs its dialog modally there and returns
// false, so the program ends when the dialog ends:
//
//     class CMyApp : public ui::WinApp { public: bool InitInstance() override; };
//     CMyApp theApp;
//     int main(int argc, char** argv) { return ui::WinMain(argc, argv); }
#pragma once

class QWidget;

namespace ostrel::ui {

class WinApp {
public:
    // Becomes the program's application object; there must be only one.
    WinApp();
    virtual ~WinApp();
    WinApp(const WinApp&) = delete;
    WinApp& operator=(const WinApp&) = delete;

    // Starts the program. Returning false ends it; returning true runs the event loop until the
    // last window closes.
    virtual bool InitInstance() = 0;

    // The window that stands for the program while it runs (its main dialog).
    QWidget* GetMainWnd() const { return mainWnd_; }
    void SetMainWnd(QWidget* window) { mainWnd_ = window; }

    // The application object, or nullptr before one is constructed.
    static WinApp* Get();

private:
    QWidget* mainWnd_ = nullptr;
};

// Loads Qt's own Chinese texts (file dialogs, the edit boxes' menu, standard buttons) from Qt's
// translations folder into the running application, so that nothing on the screen is English.
// Returns false when they are not installed (Debian: qt6-translations-l10n); the programs then
// run with Qt's English texts.
bool InstallQtTranslations();

// The body of main(): creates the Qt application (whose name, and so the caption of message
// boxes, is the executable's file name), loads Qt's Chinese texts, runs the application object's InitInstance() and
// returns the exit status.
int WinMain(int argc, char** argv);

}  // namespace ostrel::ui
