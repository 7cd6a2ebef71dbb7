#include "desktop/ostrel_dlg.h"

#include "desktop/about_dlg.h"
#include "desktop/figures.h"
#include "desktop/preview.h"
#include "desktop/program_folder.h"
#include "desktop/resource.h"
#include "desktop/resources.h"
#include "pipeline/pipeline.h"
#include "engine/compact_kind.h"
#include "engine/compact_format.h"
#include "engine/error.h"
#include "ui/data_exchange.h"
#include "ui/failure_text.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"
#include "ui/resources.h"
#include "ui/system_menu.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <memory>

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

// A note inside a frame: alone in an empty frame, or on a pale band across the bottom of a
// picture.
void DrawNote(QPainter& painter, const QRect& frame, const QString& note, bool overPicture) {
    QFont font = painter.font();
    font.setPixelSize(std::max(9, font.pixelSize() - 2));
    painter.setFont(font);
    const QRect inside = frame.adjusted(3, 3, -3, -3);
    const int flags = Qt::TextWordWrap | Qt::AlignHCenter | (overPicture ? Qt::AlignBottom : Qt::AlignVCenter);
    if (overPicture) {
        QRect band = painter.boundingRect(inside, flags, note).adjusted(-3, -2, 3, 2);
        band.setLeft(frame.left() + 1);
        band.setRight(frame.right() - 1);
        painter.fillRect(band, QColor(255, 255, 230, 225));
    }
    painter.setPen(Qt::black);
    painter.drawText(inside, flags, note);
}

// Said at load time when the compression will refuse the name (extensions are matched case by
// case: "TOWER.JPG" is not "jpg").
QString ExtensionNote(const QString& path) {
    const std::string local = LocalPath(path);
    if (ostrel::FormatForExtension(ostrel::ExtensionOf(local)) != ostrel::PictureFormat::Unknown) return QString();
    return QStringLiteral("扩展名不是 bmp、jpg、jpeg 或 png（区分大小写），压缩时会被拒绝");
}

}  // namespace

COstrelDlg::COstrelDlg(const QString& programFolder, QWidget* parent)
    : Dialog(kOstrelDialogTemplate, parent),
      m_btnLoadPicture(Button(IDC_LOAD_PICTURE)),
      m_btnColorCompress(Button(IDC_COLOR_COMPRESS)),
      m_btnGrayCompress(Button(IDC_GRAY_COMPRESS)),
      m_wndPicturePreview(GetDlgItem(IDC_PICTURE_PREVIEW)),
      m_wndResultPreview(GetDlgItem(IDC_RESULT_PREVIEW)),
      m_hIcon(ui::LoadIcon(IDR_MAINFRAME)),
      m_strProgramFolder(programFolder),
      m_colorSequence(&ostrel::CompressInColor),
      m_graySequence(&ostrel::CompressInGray) {
    MessageMap();
}

void COstrelDlg::SetCompressionSequences(CompressionSequence color, CompressionSequence gray) {
    m_colorSequence = std::move(color);
    m_graySequence = std::move(gray);
}

QSize COstrelDlg::FrameDeviceSize(const QWidget* frame) {
    return (QSizeF(frame->size()) * frame->devicePixelRatioF()).toSize();
}

COstrelDlg::~COstrelDlg() = default;

// The dialog's message map: which handler answers which command.
void COstrelDlg::MessageMap() {
    connect(this, &Dialog::SysCommand, this, &COstrelDlg::OnSysCommand);
    connect(this, &Dialog::PaintControl, this, &COstrelDlg::OnPaint);
    connect(m_btnLoadPicture, &QPushButton::clicked, this, &COstrelDlg::OnLoadPicture);
    connect(m_btnColorCompress, &QPushButton::clicked, this, &COstrelDlg::OnColorCompress);
    connect(m_btnGrayCompress, &QPushButton::clicked, this, &COstrelDlg::OnGrayCompress);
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
        if (ostrel::CodecOf(ostrel::CompactKind::Av1).available) {
            pSysMenu->AppendItem(IDM_AV1_KIND, LoadResourceString(IDS_AV1_KIND));
            if (QAction* av1 = pSysMenu->Item(IDM_AV1_KIND)) {
                av1->setCheckable(true);
                av1->setChecked(false);
            }
        }
    }

    // The window system draws it in the caption, the task bar, the window switcher, and for a
    // minimised or dragged window.
    SetIcon(m_hIcon);

    const QString folder = m_strProgramFolder.isEmpty() ? ProgramFolder() : m_strProgramFolder;
    m_strAppDir = QDir(folder).absolutePath() + QLatin1Char('/');
    m_strResultPath = m_strAppDir + QStringLiteral("compress.bmp");
    return true;
}

void COstrelDlg::OnSysCommand(unsigned nID) {
    if ((nID & 0xFFF0u) == IDM_ABOUTBOX) {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
    } else if ((nID & 0xFFF0u) == IDM_AV1_KIND) {
        // The dialog's own flag decides; the check mark follows it, whether the command came from
        // the menu (which has already turned the mark over) or was sent otherwise.
        m_bAv1Kind = !m_bAv1Kind;
        if (QAction* av1 = GetSystemMenu() ? GetSystemMenu()->Item(IDM_AV1_KIND) : nullptr) av1->setChecked(m_bAv1Kind);
    } else {
        DefaultSysCommand(nID);
    }
}

// The previews are drawn only once a picture has been chosen: a result without a picture is not
// shown either.
void COstrelDlg::OnPaint(int nIDControl, QPainter* painter, const QRect& rect) {
    if (!m_bPictureLoaded) return;
    if (nIDControl == IDC_PICTURE_PREVIEW) {
        if (!m_hPictureBitmap.isNull()) DrawPreview(*painter, rect, m_hPictureBitmap);
        if (!m_strPictureNote.isEmpty()) DrawNote(*painter, rect, m_strPictureNote, !m_hPictureBitmap.isNull());
    }
    if (nIDControl == IDC_RESULT_PREVIEW && m_bResultLoaded) {
        if (!m_hResultBitmap.isNull()) DrawPreview(*painter, rect, m_hResultBitmap);
        else if (!m_strResultNote.isEmpty()) DrawNote(*painter, rect, m_strResultNote, false);
    }
}

void COstrelDlg::OnLoadPicture() {
    ui::FileDialog dlgFile(QStringLiteral("bmp"), QString(), ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT,
                           QString::fromUtf8(kPictureFilter), this);
    if (dlgFile.DoModal() != ui::IDOK) return;

    m_strPicturePath = dlgFile.GetPathName();
    m_hPictureBitmap = QImage();
    m_strPictureNote.clear();
    m_bPictureLoaded = true;
    Invalidate();

    // The preview of a large photograph takes a moment: it is read on the worker thread. A file
    // that cannot be shown still counts as chosen; the frame says why, and compressing it tells
    // the user why it failed.
    const QString path = m_strPicturePath;
    auto preview = std::make_shared<Preview>();
    RunInBackground([path, frame = FrameDeviceSize(m_wndPicturePreview), preview] { *preview = LoadPreview(path, frame); },
                    [this, path, preview](std::exception_ptr) {
                        if (path != m_strPicturePath) return;
                        m_hPictureBitmap = preview->image;
                        QStringList notes{preview->problem, ExtensionNote(path)};
                        notes.removeAll(QString());
                        m_strPictureNote = notes.join(QLatin1Char('\n'));
                        Invalidate();
                    });
}

void COstrelDlg::OnColorCompress() { Compress(m_colorSequence); }

// The grayscale copy goes through "compress.bmp", which the decoded result then replaces.
void COstrelDlg::OnGrayCompress() { Compress(m_graySequence); }

namespace {

struct RunOutcome {
    RunFigures figures;
    Preview result;
};

}  // namespace

// The boxes are read before the picture is asked for: a bad box is said even with no picture.
void COstrelDlg::Compress(const CompressionSequence& sequence) {
    if (!UpdateData(true)) return;
    if (!m_bPictureLoaded) {
        ui::MessageBox(this, QString::fromUtf8(kNoPictureMessage));
        return;
    }

    ostrel::CompressionRequest request;
    request.picturePath = LocalPath(m_strPicturePath);
    request.compactPath = LocalPath(m_strAppDir + QStringLiteral("comp.img"));
    request.resultPath = LocalPath(m_strResultPath);
    request.targetBytes = m_nTargetBytes;
    request.maxHeight = m_nMaxHeight;
    request.maxWidth = m_nMaxWidth;
    if (m_bAv1Kind) request.kind = ostrel::CompactKind::Av1;

    // The sequence and the reading of its result run on the worker thread; only figures and a
    // preview come back, so the pictures of a large run are freed there.
    auto outcome = std::make_shared<RunOutcome>();
    const QString compactPath = m_strAppDir + QStringLiteral("comp.img");
    const QString resultPath = m_strResultPath;
    const QString picturePath = m_strPicturePath;
    RunInBackground(
        [sequence, request, outcome, resultPath, frame = FrameDeviceSize(m_wndResultPreview)] {
            const ostrel::CompressionReport report = sequence(request);
            RunFigures& figures = outcome->figures;
            figures.original = report.encoding.original;
            figures.fitted = report.encoding.fitted;
            figures.compactBytes = report.encoding.compact.size();
            const ostrel::Bytes& compact = report.encoding.compact;
            figures.components = compact.size() >= ostrel::kCompactHeaderSize ? ostrel::CompactHeaderFields(compact).components() : 3;
            figures.targetBytes = request.targetBytes;
            figures.kind = request.kind;
            outcome->result = LoadPreview(resultPath, frame);
        },
        [this, outcome, compactPath, resultPath, picturePath, target = request.targetBytes,
         kind = request.kind](std::exception_ptr failure) {
            // A failed run says why and leaves the right frame as it was: "compress.bmp" may then
            // hold an earlier result, neither of which belongs to this run.
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const ostrel::Error& error) {
                    ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) +
                                             (error.kind() == ostrel::ErrorKind::TargetTooSmall
                                                  ? TargetTooSmallText(picturePath, target, kind)
                                                  : ui::FailureText(error, picturePath)));
                } catch (const std::exception& error) {
                    ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) + ui::FailureText(error, picturePath));
                } catch (...) {
                    ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) + picturePath);
                }
                return;
            }
            m_hResultBitmap = outcome->result.image;
            m_strResultNote = outcome->result.problem;
            m_bResultLoaded = true;
            setWindowTitle(FiguresTitle(QString::fromUtf8(Template().caption), outcome->figures));
            m_wndResultPreview->setToolTip(FiguresToolTip(outcome->figures, compactPath, resultPath));
            Invalidate();
        });
}
