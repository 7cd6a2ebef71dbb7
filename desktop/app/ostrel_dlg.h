// COstrelDlg: the main dialog of Ostrel. The user chooses a picture, sets the target size in
// bytes and the height-by-width box in pixels, and compresses in colour or in grayscale; the
// chosen picture is shown in the left frame and the decoded result in the right one.
#pragma once

#include "ui/dialog.h"

#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>

namespace ostrel {
struct CompressionRequest;
}

class COstrelDlg : public ostrel::ui::Dialog {
    Q_OBJECT
public:
    // `programFolder` is where "comp.img" and "compress.bmp" go; empty means ProgramFolder().
    explicit COstrelDlg(const QString& programFolder = QString(), QWidget* parent = nullptr);
    ~COstrelDlg() override;

protected:
    void DoDataExchange(ostrel::ui::DataExchange& dx) override;
    bool OnInitDialog() override;

private:
    void MessageMap();

    void OnSysCommand(unsigned nID);
    void OnPaint(int nIDControl, QPainter* painter, const QRect& rect);
    void OnLoadPicture();
    void OnColorCompress();
    void OnGrayCompress();

    using CompressionSequence = void (*)(const ostrel::CompressionRequest&);
    void Compress(CompressionSequence sequence);

    bool m_bPictureLoaded = false;  // a picture has been chosen; never reset
    bool m_bResultLoaded = false;   // a compression has run to its end; never reset
    QString m_strPicturePath;
    QString m_strResultPath;        // "compress.bmp" in the program folder
    QString m_strAppDir;            // the program folder, ending with a separator
    QImage m_hPictureBitmap;        // null when the chosen file is not a readable picture
    QImage m_hResultBitmap;
    std::int32_t m_nTargetBytes = 1200;
    std::int32_t m_nMaxHeight = 137;
    std::int32_t m_nMaxWidth = 100;
    QIcon m_hIcon;
    QString m_strProgramFolder;     // as given to the constructor
};
