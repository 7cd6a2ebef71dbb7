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
#ifdef OSTREL_HAVE_QR
#include "channel/qr_code.h"
#include "channel/qr_scan.h"
#include "engine/bmp.h"
#include "engine/text_form.h"
#include "pipeline/client.h"
#include <QClipboard>
#include <QGuiApplication>
#endif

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
            pSysMenu->AppendItem(IDM_BEST_QUALITY, LoadResourceString(IDS_BEST_QUALITY));
            for (const unsigned id : {IDM_AV1_KIND, IDM_BEST_QUALITY})
                if (QAction* item = pSysMenu->Item(id)) {
                    item->setCheckable(true);
                    item->setChecked(false);
                }
        }
#ifdef OSTREL_HAVE_QR
        for (const auto& [id, text] : {std::pair{IDM_COPY_AS_TEXT, IDS_COPY_AS_TEXT},
                                       {IDM_SAVE_QR_CODE, IDS_SAVE_QR_CODE},
                                       {IDM_OPEN_QR_CODE, IDS_OPEN_QR_CODE}})
            pSysMenu->AppendItem(id, LoadResourceString(text));
        EnableChannelItems();
#endif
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
    } else if ((nID & 0xFFF0u) == IDM_BEST_QUALITY) {
        m_bBestQuality = !m_bBestQuality;
        if (QAction* best = GetSystemMenu() ? GetSystemMenu()->Item(IDM_BEST_QUALITY) : nullptr)
            best->setChecked(m_bBestQuality);
#ifdef OSTREL_HAVE_QR
    } else if ((nID & 0xFFF0u) == IDM_COPY_AS_TEXT) {
        OnCopyAsText();
    } else if ((nID & 0xFFF0u) == IDM_SAVE_QR_CODE) {
        OnSaveQrCode();
    } else if ((nID & 0xFFF0u) == IDM_OPEN_QR_CODE) {
        OnOpenQrCode();
#endif
    } else {
        DefaultSysCommand(nID);
    }
}

// The previews are drawn only once a picture has been chosen: a result without a picture is not
// shown either.
void COstrelDlg::OnPaint(int nIDControl, QPainter* painter, const QRect& rect) {
    // A picture read from a QR code is shown whether or not a picture has been chosen.
    if (nIDControl == IDC_RESULT_PREVIEW && m_bResultFromQrCode && !m_hResultBitmap.isNull()) {
        DrawPreview(*painter, rect, m_hResultBitmap);
        return;
    }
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
    RunInBackground(
        [path, frame = FrameDeviceSize(m_wndPicturePreview), preview] { *preview = LoadPreview(path, frame); },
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
    if (m_bBestQuality) request.effort = ostrel::kBestEffort;  // the JPEG-2000 kind takes it alike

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
            figures.components =
                compact.size() >= ostrel::kCompactHeaderSize ? ostrel::CompactHeaderFields(compact).components() : 3;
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
                    ui::MessageBox(this,
                                   QString::fromUtf8(kCompressionFailedMessage) + ui::FailureText(error, picturePath));
                } catch (...) { ui::MessageBox(this, QString::fromUtf8(kCompressionFailedMessage) + picturePath); }
                return;
            }
            m_hResultBitmap = outcome->result.image;
            m_strResultNote = outcome->result.problem;
            m_bResultLoaded = true;
            m_bResultFromQrCode = false;
            m_bCompactWritten = true;
            EnableChannelItems();
            setWindowTitle(FiguresTitle(QString::fromUtf8(Template().caption), outcome->figures));
            m_wndResultPreview->setToolTip(FiguresToolTip(outcome->figures, compactPath, resultPath));
            Invalidate();
        });
}

void COstrelDlg::EnableChannelItems() {
    ui::SystemMenu* menu = GetSystemMenu();
    if (!menu) return;
    for (const unsigned id : {IDM_COPY_AS_TEXT, IDM_SAVE_QR_CODE})
        if (QAction* item = menu->Item(id)) item->setEnabled(m_bCompactWritten);
}

#ifdef OSTREL_HAVE_QR
namespace {

const char* const kCopiedMessage = "已把压缩文件的文本形式复制到剪贴板（%1 个字符）";
const char* const kQrSavedMessage = "二维码已保存：版本 %1，共 %2 个符号";
const char* const kQrSavedLargeNote = "\n版本较高，手机拍摄时可能需要把二维码显示得大一些";
const char* const kSaveQrFailedMessage = "保存二维码失败：\n";
const char* const kOpenQrFailedMessage = "读取二维码失败：\n";
const char* const kQrFilter = "PNG 图片 (*.png)|*.png||";
const char* const kQrPictureFilter =
    "图片文件 (*.bmp;*.jpg;*.jpeg;*.png)|*.bmp;*.jpg;*.jpeg;*.png|所有文件 (*.*)|*.*||";

// The compact file the dialog last wrote, read and decoded completely: a broken file is not sent.
ostrel::Bytes LastCompactFile(const QString& path) {
    const std::string local = LocalPath(path);
    ostrel::Bytes compact = ostrel::ReadCompactOrTextFile(local);
    ostrel::client::DecodePixels(compact, local);
    return compact;
}

void ShowFailure(QWidget* parent, const char* message, std::exception_ptr failure, const QString& file) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        ui::MessageBox(parent, QString::fromUtf8(message) + ui::FailureText(error, file));
    } catch (...) { ui::MessageBox(parent, QString::fromUtf8(message) + file); }
}

}  // namespace

void COstrelDlg::OnCopyAsText() {
    if (!m_bCompactWritten) return;
    const QString compactPath = m_strAppDir + QStringLiteral("comp.img");
    try {
        const QString text = QString::fromStdString(ostrel::ToText(LastCompactFile(compactPath)));
        QGuiApplication::clipboard()->setText(text);
        ui::MessageBox(this, QString::fromUtf8(kCopiedMessage).arg(text.size()));
    } catch (...) { ShowFailure(this, kCompressionFailedMessage, std::current_exception(), compactPath); }
}

void COstrelDlg::OnSaveQrCode() {
    if (!m_bCompactWritten) return;
    ui::FileDialog dlgFile(QStringLiteral("png"), QStringLiteral("comp.png"),
                           ui::OFN_HIDEREADONLY | ui::OFN_OVERWRITEPROMPT, QString::fromUtf8(kQrFilter), this);
    dlgFile.ForSaving();
    if (dlgFile.DoModal() != ui::IDOK) return;
    const QString target = dlgFile.GetPathName();
    const QString compactPath = m_strAppDir + QStringLiteral("comp.img");
    try {
        const std::vector<ostrel::qr::Symbol> symbols =
            ostrel::qr::Encode(LastCompactFile(compactPath), ostrel::qr::Level::M);
        const ostrel::Bytes png =
            ostrel::qr::RenderPng(symbols, ostrel::qr::ModulePixelsFor(symbols), LocalPath(target));
        ostrel::WriteFileAtomically(LocalPath(target), png);
        int version = 0;
        for (const ostrel::qr::Symbol& symbol : symbols) version = std::max(version, symbol.version);
        QString message = QString::fromUtf8(kQrSavedMessage).arg(version).arg(symbols.size());
        if (version > 29) message += QString::fromUtf8(kQrSavedLargeNote);
        ui::MessageBox(this, message);
    } catch (...) { ShowFailure(this, kSaveQrFailedMessage, std::current_exception(), target); }
}

// The QR picture is read on the worker thread; only once its file decodes completely are
// "comp.img" and "compress.bmp" replaced.
void COstrelDlg::OnOpenQrCode() {
    ui::FileDialog dlgFile(QString(), QString(), ui::OFN_HIDEREADONLY | ui::OFN_FILEMUSTEXIST,
                           QString::fromUtf8(kQrPictureFilter), this);
    if (dlgFile.DoModal() != ui::IDOK) return;
    const QString picturePath = dlgFile.GetPathName();
    const QString compactPath = m_strAppDir + QStringLiteral("comp.img");
    const QString resultPath = m_strResultPath;
    auto preview = std::make_shared<Preview>();
    RunInBackground(
        [picturePath, compactPath, resultPath, preview, frame = FrameDeviceSize(m_wndResultPreview)] {
            const std::string local = LocalPath(picturePath);
            ostrel::Picture picture;
            picture.Load(local, ostrel::PictureFormat::Unknown);
            picture.GrayScale();
            const std::vector<ostrel::Bytes> files =
                ostrel::qr::JoinSymbols(ostrel::qr::ReadSymbols(picture.ToImage(), local), local);
            if (files.size() != 1)
                throw ostrel::Error(local, "the picture holds " + std::to_string(files.size()) +
                                               " compact files; ostrel-cli scan writes each of them");
            const ostrel::Image decoded = ostrel::client::DecodePixels(files[0], local);
            ostrel::WriteFileAtomically(LocalPath(compactPath), files[0]);
            ostrel::AtomicFile bmp(LocalPath(resultPath));
            ostrel::EncodeBmp(decoded, [&bmp](ostrel::ByteView piece) { bmp.write(piece); });
            bmp.commit();
            *preview = LoadPreview(resultPath, frame);
        },
        [this, preview, picturePath](std::exception_ptr failure) {
            if (failure) {
                ShowFailure(this, kOpenQrFailedMessage, failure, picturePath);
                return;
            }
            m_hResultBitmap = preview->image;
            m_strResultNote = preview->problem;
            m_bResultLoaded = true;
            m_bResultFromQrCode = true;
            m_bCompactWritten = true;
            EnableChannelItems();
            Invalidate();
        });
}
#endif
