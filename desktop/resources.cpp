#include "desktop/resources.h"

#include "desktop/resource.h"
#include "ostrel_version.h"

using namespace ostrel::ui;

namespace {

constexpr unsigned kEditStyles = style::kBorder | style::kTabStop | style::kAutoHScroll;

constexpr ControlTemplate kOstrelDialogControls[] = {
    {IDC_LOAD_PICTURE, ControlKind::PushButton, "载入图片", {37, 175, 55, 14}, style::kTabStop},
    {IDC_PICTURE_PREVIEW, ControlKind::BlackFrame, "", {48, 13, 80, 111}, 0},
    {IDC_RESULT_PREVIEW, ControlKind::BlackFrame, "", {193, 14, 80, 111}, 0},
    {IDC_STATIC, ControlKind::GroupBox, "压缩参数", {7, 131, 291, 37}, 0},
    {IDC_COLOR_COMPRESS, ControlKind::PushButton, "彩色压缩", {129, 175, 50, 14}, style::kTabStop},
    {IDC_GRAY_COMPRESS, ControlKind::PushButton, "黑白压缩", {219, 175, 50, 14}, style::kTabStop},
    {IDC_STATIC, ControlKind::LeftText, "图片大小", {23, 147, 33, 8}, style::kGroup},
    {IDC_TARGET_BYTES, ControlKind::EditText, "", {60, 145, 25, 14}, kEditStyles},
    {IDC_STATIC, ControlKind::LeftText, "图片高度", {119, 147, 33, 8}, style::kGroup},
    {IDC_MAX_HEIGHT, ControlKind::EditText, "", {158, 145, 23, 14}, kEditStyles},
    {IDC_STATIC, ControlKind::LeftText, "图片宽度", {216, 147, 33, 8}, style::kGroup},
    {IDC_MAX_WIDTH, ControlKind::EditText, "", {255, 145, 20, 14}, kEditStyles},
    {IDC_STATIC, ControlKind::LeftText, "字节", {89, 147, 20, 8}, style::kGroup},
    {IDC_STATIC, ControlKind::LeftText, "像素", {183, 147, 23, 8}, style::kGroup},
    {IDC_STATIC, ControlKind::LeftText, "像素", {277, 147, 16, 8}, style::kGroup},
};

constexpr ControlTemplate kAboutBoxControls[] = {
    {IDC_STATIC, ControlKind::Icon, "128", {11, 17, 20, 20}, 0},
    {IDC_STATIC,
     ControlKind::LeftText,
     "Ostrel " OSTREL_VERSION " 版",
     {40, 10, 119, 8},
     style::kGroup | style::kNoPrefix},
    {IDC_STATIC, ControlKind::LeftText, "把图片压成几百字节的小文件", {40, 25, 119, 8}, style::kGroup},
    {IDOK, ControlKind::DefPushButton, "确定", {178, 7, 50, 14}, style::kGroup | style::kTabStop},
};

}  // namespace

const DialogTemplate kOstrelDialogTemplate{
    IDD_OSTREL_DIALOG,    "Ostrel", 308, 199, "宋体", 9, dialog_style::kSystemMenu | dialog_style::kAppWindow,
    kOstrelDialogControls};

const DialogTemplate kAboutBoxTemplate{IDD_ABOUTBOX,     "关于 Ostrel", 235, 55, "宋体", 9, dialog_style::kSystemMenu,
                                       kAboutBoxControls};

QString LoadResourceString(int id) {
    switch (id) {
    case IDS_ABOUTBOX: return QStringLiteral("关于 Ostrel(&A)...");
    case IDS_AV1_KIND: return QStringLiteral("AV1 压缩文件(&V)");
    case IDS_BEST_QUALITY: return QStringLiteral("最佳质量（较慢）");
    case IDS_COPY_AS_TEXT: return QStringLiteral("复制为文本(&T)");
    case IDS_SAVE_QR_CODE: return QStringLiteral("保存二维码(&Q)...");
    case IDS_OPEN_QR_CODE: return QStringLiteral("从二维码打开(&O)...");
    default: return QString();
    }
}
