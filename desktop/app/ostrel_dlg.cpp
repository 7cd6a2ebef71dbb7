#include "desktop/app/ostrel_dlg.h"

#include "desktop/app/about_dlg.h"
#include "desktop/app/program_folder.h"
#include "desktop/app/resource.h"
#include "desktop/app/resources.h"
#include "desktop/pipeline/pipeline.h"
#include "engine/error.h"
#include "ui/data_exchange.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/resources.h"
#include "ui/system_menu.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>

#include <exception>

namespace ui = ostrel::ui;

namespace {

const char* const kPictureFilter = "位图文件 (*.bmp)|*.bmp|所有文件 (*.*)|*.*||";
const char* const kNoPictureMessage = "请先打开图片";
const char* const kCompressionFailedMessage = "压缩失败：\n";

// Paths reach the pipeline in the file system's own encoding.
std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The picture fills the whole frame whatever its aspect ratio, pixel for pixel without smoothing,
// so that the blocks of a few-hundred-byte result stay visible.
void DrawPreview(QPainter& painter, const QRect& frame, const QImage& bitmap) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(frame, bitmap);
}

}  // namespace

COstrelDlg::COstrelDlg(const QString& programFolder, QWidget* parent)
    : Dialog(kOstrelDialogTemplate, parent), m_strProgramFolder(programFolder) {
    m_nTargetBytes = 1200;
    m_nMaxHeight = 137;
    m_nMaxWidth = 100;
    m_hIcon = ui::LoadIcon(IDR_MAINFRAME);
    MessageMap();
}

COstrelDlg::~COstrelDlg() = default;

// The dialog's message map: which handler answers which command.
void COstrelDlg::MessageMap() {
    connect(this, &Dialog::SysCommand, this, &COstrelDlg::OnSysCommand);
    connect(this, &Dialog::PaintControl, this, &COstrelDlg::OnPaint);
    connect(Button(IDC_LOAD_PICTURE), &QPushButton::clicked, this, &COstrelDlg::OnLoadPicture);
    connect(Button(IDC_COLOR_COMPRESS), &QPushButton::clicked, this, &COstrelDlg::OnColorCompress);
    connect(Button(IDC_GRAY_COMPRESS), &QPushButton::clicked, this, &COstrelDlg::OnGrayCompress);
}

void COstrelDlg::DoDataExchange(ui::DataExchange& dx) {
    Dialog::DoDataExchange(dx);
    ui::DDX_Text(dx, IDC_TARGET_BYTES, m_nTargetBytes);
    ui::DDX_Text(dx, IDC_MAX_HEIGHT, m_nMaxHeight);
    ui::DDX_Text(dx, IDC_MAX_WIDTH, m_nMaxWidth);
}

bool COstrelDlg::OnInitDialog() {
    Dialog::OnInitDialog();

    if (ui::SystemMenu* pSysMenu = GetSystemMenu()) {
        const QString strAboutMenu = LoadResourceString(IDS_ABOUTBOX);
        if (!strAboutMenu.isEmpty()) {
            pSysMenu->AppendSeparator();
            pSysMenu->AppendItem(IDM_ABOUTBOX, strAboutMenu);
        }
    }

    // The window system draws it in the caption, the task bar, the window switcher, and for a
    // minimised or dragged window.
    SetIcon(m_hIcon);

    m_bPictureLoaded = false;
    m_bResultLoaded = false;
    m_hPictureBitmap = QImage();
    m_hResultBitmap = QImage();
    m_strPicturePath.clear();

    const QString folder = m_strProgramFolder.isEmpty() ? ProgramFolder() : m_strProgramFolder;
    m_strAppDir = QDir(folder).absolutePath() + QLatin1Char('/');
    m_strResultPath = m_strAppDir + QStringLiteral("compress.bmp");
    return true;
}

void COstrelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    } else {
        DefaultSysCommand(nID);
    }
}

// The previews are drawn only once a picture has been chosen: a result without a picture is not
// shown either.
void COstrelDlg::OnPaint(int nIDControl, QPainter* painter, const QRect& rect) {
    if (!m_bPictureLoaded) return;
    if (nIDControl == IDC_PICTURE_PREVIEW && !m_hPictureBitmap.isNull()) {
        DrawPreview(*painter, rect, m_hPictureBitmap);
    }
    if (nIDControl == IDC_RESULT_PREVIEW && m_bResultLoaded && !m_hResultBitmap.isNull()) {
        DrawPreview(*painter, rect, m_hResultBitmap);
    }
}

void COstrelDlg::OnLoadPicture() {
    ui::FileDialog dlgFile(QStringLiteral("bmp"), QString(), ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT,
                           QString::fromUtf8(kPictureFilter), this);
    if (dlgFile.DoModal() != ui::IDOK) return;

    m_strPicturePath = dlgFile.GetPathName();
    // Qt's readers take BMP, JPEG and PNG, found by content, like the pipeline, so the left frame
    // shows whatever picture the compression will read. A file they cannot read leaves the frame
    // empty; it still counts as chosen, and compressing it tells the user why it failed.
    m_hPictureBitmap = QImage(m_strPicturePath);
    m_bPictureLoaded = true;
    Invalidate();
}

void COstrelDlg::OnColorCompress() {
    if (!UpdateData(true)) return;
    if (!m_bPictureLoaded) {
        ui::MessageBox(this, QString::fromUtf8(kNoPictureMessage));
        return;
    }
    Compress(&ostrel::RunColorCompression);
}

// The grayscale copy goes through "compress.bmp", which the decoded result then replaces.
void COstrelDlg::OnGrayCompress() {
    if (!UpdateData(true)) return;
    if (!m_bPictureLoaded) {
        ui::MessageBox(this, QString::fromUtf8(kNoPictureMessage));
        return;
    }
    Compress(&ostrel::RunGrayCompression);
}

void COstrelDlg::Compress(CompressionSequence sequence) {
    ostrel::CompressionRequest request;
    request.picturePath = LocalPath(m_strPicturePath);
    request.compactPath = LocalPath(m_strAppDir + QStringLiteral("comp.img"));
    request.resultPath = LocalPath(m_strResultPath);
    request.targetBytes = m_nTargetBytes;
    request.maxHeight = m_nMaxHeight;
    request.maxWidth = m_nMaxWidth;

    // A failed run says why and leaves the right frame as it was: "compress.bmp" may then hold
    // an earlier result or the grayscale copy, neither of which belongs to this run.
    try {
        sequence(request);
    } catch (const ostrel::Error& error) {
        ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) + QString::fromLocal8Bit(error.what()));
        return;
    } catch (const std::exception& error) {
        ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) + QString::fromLocal8Bit(error.what()));
        return;
    }

    m_hResultBitmap = QImage(m_strResultPath);
    m_bResultLoaded = true;
    Invalidate();
}
