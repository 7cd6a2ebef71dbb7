// COstrelDlg: the main dialog of Ostrel. The user chooses a picture, sets the target size in
// bytes and the height-by-width box in pixels, and compresses in colour or in grayscale; the
// chosen picture is shown in the left frame and the decoded result in the right one.
//
// Reading previews and compressing run on a worker thread (ui::Dialog::RunInBackground), so the
// dialog keeps answering however large the picture. After a compression the result frame's
// tooltip and the window title tell the compact file's size against the target, the fitted size
// and where the files went.
#pragma once

#include "ui/dialog.h"

#include <QIcon>
#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>

class QPushButton;

namespace ostrel {
struct CompressionReport;
struct CompressionRequest;
}  // namespace ostrel

class COstrelDlg : public ostrel::ui::Dialog {
    Q_OBJECT
public:
    // `programFolder` is where "comp.img" and "compress.bmp" go; empty means ProgramFolder().
    explicit COstrelDlg(const QString& programFolder = QString(), QWidget* parent = nullptr);
    ~COstrelDlg() override;

    // The two compression sequences, run on the worker thread. The pipeline's by default; tests
    // put in their own (a slow one, to watch the dialog while it runs).
    using CompressionSequence = std::function<ostrel::CompressionReport(const ostrel::CompressionRequest&)>;
    void SetCompressionSequences(CompressionSequence color, CompressionSequence gray);

    // What the frames say when they show no picture, or over the picture (empty when nothing).
    QString PictureNote() const { return m_strPictureNote; }
    QString ResultNote() const { return m_strResultNote; }

protected:
    void DoDataExchange(ostrel::ui::DataExchange& dx) override;
    bool OnInitDialog() override;

private:
    void MessageMap();

    void OnSysCommand(unsigned nID);
    // The channel items of the system menu (a build with the QR libraries).
    void OnCopyAsText();
    void OnSaveQrCode();
    void OnOpenQrCode();
    void EnableChannelItems();
    void OnPaint(int nIDControl, QPainter* painter, const QRect& rect);
    void OnLoadPicture();
    void OnColorCompress();
    void OnGrayCompress();

    // What both compress buttons do, each with its own sequence.
    void Compress(const CompressionSequence& sequence);
    static QSize FrameDeviceSize(const QWidget* frame);

    // The template's controls that the dialog works with, found once.
    QPushButton* const m_btnLoadPicture;
    QPushButton* const m_btnColorCompress;
    QPushButton* const m_btnGrayCompress;
    QWidget* const m_wndPicturePreview;
    QWidget* const m_wndResultPreview;

    bool m_bPictureLoaded = false;  // a picture has been chosen; never reset
    bool m_bResultLoaded = false;   // a compression has run to its end; never reset
    QString m_strPicturePath;
    QString m_strResultPath;  // "compress.bmp" in the program folder
    QString m_strAppDir;      // the program folder, ending with a separator
    QImage m_hPictureBitmap;  // null when the chosen file cannot be shown
    QImage m_hResultBitmap;
    std::int32_t m_nTargetBytes = 1200;
    std::int32_t m_nMaxHeight = 137;
    std::int32_t m_nMaxWidth = 100;
    bool m_bAv1Kind = false;           // the system menu's AV1 item: off at start, never saved
    bool m_bBestQuality = false;       // its best-quality item, for AV1 files: off at start, never saved
    bool m_bCompactWritten = false;    // "comp.img" has been written by this dialog: something to send
    bool m_bResultFromQrCode = false;  // the right frame shows a picture read from a QR code
    QIcon m_hIcon;
    QString m_strProgramFolder;           // as given to the constructor
    QString m_strPictureNote;             // said in the left frame: why no preview, or a refused extension
    QString m_strResultNote;              // said in the right frame when the result cannot be shown
    CompressionSequence m_colorSequence;  // CompressInColor unless a test puts in its own
    CompressionSequence m_graySequence;
};
